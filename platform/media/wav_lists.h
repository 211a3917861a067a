// A look at a WAV file's lists before libsndfile opens it.
//
// A LIST chunk (or a bare INFO chunk) is a run of parts, and libsndfile walks
// them one after another by the length each one gives. A length of 2 GiB or
// more sends that walk backwards (0xFFFFFFE2 is a step of -30 bytes), and the
// open never returns. Such a file is damaged, and is refused here before
// libsndfile sees it.
//
// The walk is followed as libsndfile takes it (lengths rounded up to even,
// the parts that end its walk, the exif block's own walk), from every place
// in the file that says LIST or INFO: where libsndfile's reading of the
// chunks before it goes is not followed, so every place it could go is
// looked at. Tags in front of the RIFF header (ID3) are skipped as
// libsndfile skips them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Whether the lists of the RIFF/RIFX/RF64 WAVE file in BYTES can be read
// through: false, with WHY, when a walk over one of them would go backwards
// (or when there are too many to look at). Other files, and damage of any
// other kind, are left to libsndfile.
bool wavListsAreWhole(const uint8_t* bytes, size_t size, std::string& why);

// The same for the file open on FD, read with pread (its position is kept).
// Anything but a regular file is taken as whole: its bytes cannot be read
// twice.
bool wavFileListsAreWhole(int fd, std::string& why);
