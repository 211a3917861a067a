// Outside text (an argument, a script item, a file or device name) in a message.
#pragma once
#include <cstddef>
#include <string>

// In double quotes, on one line whatever the text holds: quotes and
// backslashes escaped, every byte outside printable ASCII as \xNN, and cut
// to `maxShown` characters with "..." after.
std::string quoted(const std::string& text, size_t maxShown = 60);

// A file or device name in a message: as it is when it is plain text
// (printable ASCII and well-formed UTF-8 without control characters or
// marks of writing direction), so
// "song.wav" and "Café.flac" read as typed; otherwise quoted() in full, so
// a newline or an escape sequence in a name cannot forge or hide a line.
std::string shownName(const std::string& name);

// How much of `text` (`length` bytes) to keep so that it takes at most
// `most` bytes and does not end inside a UTF-8 character: `length` when it
// fits, else `most` moved back to the start of the character it would split.
size_t cutOnCharacter(const char* text, size_t length, size_t most);
// Outside text shown as one line of plain text (a player's track, a file's
// tags): each well-formed printable character as it is; a control
// character, a mark of writing direction or a byte that is not well-formed
// UTF-8 as a space; runs of spaces as one and none at either end; cut to
// `maxChars` characters, the last three "..." when cut. With `ascii`, each
// character beyond printable ASCII shows as '?'.
std::string plainLine(const std::string& text, size_t maxChars, bool ascii = false);
