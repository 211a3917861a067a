// Standard input or a pipe as the input of a recording with sound: read once
// into a private temporary copy, which both the machine and ffmpeg then read
// (a pipe cannot be read twice). The copy is removed at exit, and by the
// clean-up registry on a signal.
#pragma once
#include <string>

// "-", a FIFO, a device: what cannot be opened again.
bool inputIsStream(const std::string& path);

// Copies the input into a folder only we can enter; `copy` names the copy.
// False with the whole message (also when a stop is requested meanwhile).
bool spoolInput(const std::string& path, std::string& copy, std::string& error);
