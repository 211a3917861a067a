// The look last chosen with the window's keys, kept between runs of the window.
#pragma once
#include <string>

// The file it is kept in: `look` in the user's state folder; empty when
// there is no such folder (no HOME).
std::string rememberedLookFile();

// The look the file names, or empty when there is none to take. A file that
// cannot be read, is damaged or names a look that is not there (any more)
// is passed over with a warning on standard error and, when `writeAgain`
// (a window's start, not a listing), written again with `startLook`, the
// look the run starts in.
std::string readRememberedLook(const std::string& startLook, bool writeAgain);

// Keeps `name` as the look to start in next time: the file written whole
// (temporary, then renamed). A write that fails is warned about, once a run.
void rememberLook(const std::string& name);
