// Outside text (an argument, a script item, a file name) in a message.
#pragma once
#include <cstddef>
#include <string>

// In double quotes, on one line whatever the text holds: quotes and
// backslashes escaped, every byte outside printable ASCII as \xNN, and cut
// to `maxShown` characters with "..." after.
std::string quoted(const std::string& text, size_t maxShown = 60);
