// --record: not yet able to write anything.
#include "platform/recorder.h"

bool startRecording(const std::string& path, std::string& error) {
    error = "cannot record to " + path + ": recording is not supported yet";
    return false;
}

bool finishRecording(std::string&) { return true; }
