// --record: every frame the display shows, to a video or a picture sequence.
#pragma once
#include <string>

// Sets up the writer that the file name asks for; false with the reason when
// it cannot (an unknown kind of name, a missing encoder, a folder that cannot
// be written).
bool startRecording(const std::string& path, std::string& error);

// Writes what is left and moves the result to its name. True when nothing
// was being recorded.
bool finishRecording(std::string& error);
