// Sound from a capture device (SDL2), behind the live input's front door.
#pragma once
#include <string>
#include <vector>

// Opens `device` (empty: the default device) and makes it the audio source.
// SDL's audio subsystem must be up. False with the reason.
bool startCapture(const std::string& device, std::string& reason);
void stopCapture();

// The capture devices SDL lists (monitors included).
std::vector<std::string> captureDeviceNames();
// SDL's default device of one direction, by name; empty when it cannot say.
std::string defaultDeviceName(bool capture);
