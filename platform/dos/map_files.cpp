// Palette map files: the one in the current directory, else the built-in copy.
//
// Only a regular file counts as present: fopen would happily open a directory
// (and the first read then fails), and a pipe or device could block the
// start-up. Anything else falls back to the palette built in from data/, so
// the program looks the same from any directory.
#include "platform/dos/map_files.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "platform/dos/embedded_maps.h"

std::FILE* openMapFile(const char* name) {
    if (!name) return nullptr;
    struct stat status;
    if (stat(name, &status) == 0 && S_ISREG(status.st_mode)) {
        if (std::FILE* file = std::fopen(name, "rb")) return file;
    }
    for (const EmbeddedMap* map = embeddedMaps; map->name; ++map) {
        if (std::strcmp(map->name, name) == 0) {
            // Opened for reading only, so the table is never written.
            return fmemopen(const_cast<uint8_t*>(map->bytes), map->size, "rb");
        }
    }
    return nullptr;
}
