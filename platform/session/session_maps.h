// A replay's palette map files: the copies a session holds, and no others.
#pragma once
#include "platform/session/session_file.h"

// From now on the program's map files are the session's (the last copy of
// each name; a name it has none of is a missing file). The session must
// outlive the run.
void serveSessionMaps(const Session& session);
