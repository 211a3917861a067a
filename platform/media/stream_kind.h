// Which streams libsndfile reads from a pipe as it reads the same bytes in a
// file, told from their first bytes, and a look at those bytes that leaves
// them in the pipe. WAV, AIFF and AU of the common encodings stream; Ogg
// Vorbis and Opus too, but their length is known only at their end, so a run
// that must end on the step a file's would (headless) reads them from a
// copy. Others (FLAC, MP3, CAF, RF64, a GSM WAV, what only ffmpeg reads, ...)
// lose their sync, their length or their end in a pipe, and are read from a
// copy (input_spool.h).
#pragma once
#include <cstddef>

enum class StreamRead {
    AsItComes,   // libsndfile reads it from the pipe
    FromCopy,    // read from a copy of the whole stream
    NotYetKnown, // its first bytes do not tell yet (or a stop came first)
};

// From the first `size` bytes of a stream, all there are when `ended`;
// `exact`: its run must end where a file's would.
StreamRead streamReadOf(const unsigned char* head, size_t size, bool ended, bool exact);

// Whether the first `size` bytes of a stream name a kind of file it can be:
// those above, and the containers and codecs that ffmpeg reads most (MPEG
// audio and its tags, ADTS AAC, MP4 and QuickTime, Matroska and WebM, ASF,
// FLV, NUT, MXF, MPEG streams, AC-3, DTS, AMR, WavPack, APE, Musepack, TTA,
// TAK, OptimFROG, Shorten, DSD, CAF, Wave64, RF64, VOC, SoX, RealAudio). A
// kind libsndfile reads that is not named here is known by its header
// (probeSoundHeader); a long stream of any other kind is refused.
bool streamKindNamed(const unsigned char* head, size_t size);

// For the input `fd`: a pipe or socket is waited for until its first bytes
// tell (a stop request ends the wait: NotYetKnown), and they stay in it for
// the reads to come; anything else is read as it comes.
StreamRead howToReadStream(int fd, bool exact);
