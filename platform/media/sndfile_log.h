// What libsndfile says of a file, read from its error text and its log.
#pragma once
#include <sndfile.h>

#include <cstddef>
#include <string>

// libsndfile's reason for a file it could not open, in the user's terms
// where its own words are about itself. `start` holds the file's first
// bytes, as far as they are known.
std::string openFailure(const unsigned char* start = nullptr, size_t size = 0);

// Whether libsndfile's log says the sound data is shorter than the header's
// size for it ("data : 1764000 (should be 9922)", SSND in AIFF).
bool dataShorterThanHeader(SNDFILE* file);

// The size the header gives the sound data ("data : 4294967295"), -1 when
// the log does not say.
long long declaredDataBytes(SNDFILE* file);

// What a program writing to a pipe puts in the header for "I do not know
// yet" (ffmpeg 0xFFFFFFFF, sox 0xFFFFFFFE, others 0 or 0x7FFFF000 and up).
bool placeholderLength(long long bytes);
