// --record: every frame the display shows, to a video or a picture sequence.
#pragma once
#include <string>

// What the machine hands the recorder at start-up.
struct RecordingConfig {
    std::string path;      // the name asked for; its form picks the writer
    std::string soundFile; // muxed into an encoded video (not .gif); empty for none
};

// Sets up the writer that the name asks for; false with the reason when it
// cannot (an unknown kind of name, a missing encoder, a folder that cannot
// be written).
bool startRecording(const RecordingConfig& config, std::string& error);

// Writes what is left and moves the result to its name. True when nothing
// was being recorded.
bool finishRecording(std::string& error);
