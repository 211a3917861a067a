// A replay's palette map files, served from the session.
#include "platform/session/session_maps.h"

#include <cstdio>

#include "platform/dos/map_files.h"

namespace {

// Answers the program's map file opens from the session's copies: serveSessionMaps keeps a pointer
// to the session and installs givenMapFile, which writes a fresh temporary file for each open.
const Session* served = nullptr;

std::FILE* givenMapFile(const char* name) {
    const std::vector<SessionMap>& maps = served->maps;
    for (auto map = maps.rbegin(); map != maps.rend(); ++map) {
        if (map->name != name) continue;
        std::FILE* file = std::tmpfile();
        if (file == nullptr) return nullptr;
        if (std::fwrite(map->bytes.data(), 1, map->bytes.size(), file) != map->bytes.size()) {
            std::fclose(file);
            return nullptr;
        }
        // The write leaves the position at the end, where the program would read nothing.
        std::rewind(file);
        return file;
    }
    return nullptr;
}

} // namespace

void serveSessionMaps(const Session& session) {
    served = &session;
    mapFileGiven = givenMapFile;
}
