// --record-session: the live machine's run written to a session file as it goes.
#pragma once
#include <cstdint>
#include <string>

// Starts writing: the conversions' values (through the audio source in use,
// so after the level stage), the keys and stop requests with their places,
// each frame shown, the screenshots, the map files the program opens and,
// when `soundRateHz` is not 0, the captured sound passed on with the frames.
// Call once the audio source and frame sink are in place. False with the reason.
bool startSessionRecording(const std::string& path, uint32_t soundRateHz, std::string& error);
// Completes the file. True when nothing was being recorded; false with the reason when a write failed.
bool finishSessionRecording(std::string& error);
