// A look at a WAV file's LIST chunks before libsndfile opens it.
//
// Inside a LIST, libsndfile walks the parts one after another by the length
// each one gives; a length that runs past the end of the list (0xFFFFFFF8,
// say) sends that walk backwards, and the open never returns. Such a file is
// damaged, and is refused here before libsndfile sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Whether the LIST chunks of the RIFF/RIFX WAVE file in BYTES are whole:
// false, with WHY, when one of their parts runs past its list's end. Other
// files, and damage of any other kind, are left to libsndfile.
bool wavListsAreWhole(const uint8_t* bytes, size_t size, std::string& why);

// The same for the file open on FD, read with pread (its position is kept).
// Anything but a regular file is taken as whole: its bytes cannot be read
// twice.
bool wavFileListsAreWhole(int fd, std::string& why);
