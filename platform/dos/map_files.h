// Where the palette map files come from.
#pragma once
#include <cstdio>

// Opens the named map file for reading from the current directory. When it
// cannot be opened there (missing, unreadable, not a regular file), the copy
// of the file that was built into the program is opened instead; null only
// when the program has no copy of that name. Close the result with fclose.
std::FILE* openMapFile(const char* name);
