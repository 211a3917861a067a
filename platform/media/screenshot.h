// Screenshots: the screen as it stands, into a folder, under a name that
// says when it was taken.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

// The name for a screenshot taken at `when` (local time) in `folder`:
// kaleidoscope-YYYYMMDD-HHMMSS.png, or with -2, -3 ... added when that name
// is taken, so two in the same second do not overwrite each other.
std::string screenshotPath(const std::string& folder, std::time_t when);

// Writes the screen (`pixels` through `dacRegisters`, an indexed PNG like
// --dump-frame) under screenshotPath(folder, now). True with `path` set;
// false with the reason in `error`.
bool takeScreenshot(const std::string& folder, const uint8_t* pixels, const uint8_t* dacRegisters, std::string& path,
                    std::string& error);
