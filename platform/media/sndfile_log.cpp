// What libsndfile says of a file, read from its error text and its log.
#include "platform/media/sndfile_log.h"

#include <cstdlib>
#include <cstring>

// libsndfile's reason for a file it could not open, in the user's terms
// where its own words are about itself.
// `start` holds the file's first bytes, as far as they are known.
std::string openFailure(const unsigned char* start, size_t size) {
    const std::string reason = sf_strerror(nullptr);
    if (reason.find("SF_INFO struct incomplete") != std::string::npos) {
        return "its header is damaged (no sample rate, channel count or sample format)";
    }
    // Said of a file that is there and regular, when its MPEG decoder
    // cannot start on it.
    if (reason.find("File does not exist or is not a regular file") != std::string::npos) {
        const bool mpeg =
            size >= 3 && (std::memcmp(start, "ID3", 3) == 0 || (start[0] == 0xFF && (start[1] & 0xE0) == 0xE0));
        return mpeg ? "it looks like MPEG audio (an MP3), but no frame of it can be decoded"
                    : "it is damaged, or not the kind of sound file it begins like";
    }
    // "System error : No such file or directory." is the system's reason.
    const std::string system = "System error : ";
    if (reason.compare(0, system.size(), system) == 0) {
        std::string plain = reason.substr(system.size());
        if (!plain.empty() && plain.back() == '.') plain.pop_back();
        return plain;
    }
    return reason;
}

// Whether libsndfile's log says the sound data is shorter than the header's
// size for it ("data : 1764000 (should be 9922)", SSND in AIFF).
bool dataShorterThanHeader(SNDFILE* file) {
    char log[4096] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log - 1);
    for (const char* line = log; *line != 0;) {
        const char* end = std::strchr(line, '\n');
        const size_t length = end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
        const std::string text(line, length);
        const size_t start = text.find_first_not_of(' ');
        if (start != std::string::npos &&
            (text.compare(start, 4, "data") == 0 || text.compare(start, 4, "SSND") == 0) &&
            text.find("(should be") != std::string::npos) {
            return true;
        }
        line += length;
        if (*line == '\n') ++line;
    }
    return false;
}

// The size the header gives the sound data ("data : 4294967295"), -1 when
// the log does not say.
long long declaredDataBytes(SNDFILE* file) {
    char log[4096] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log - 1);
    for (const char* line = log; *line != 0;) {
        const char* end = std::strchr(line, '\n');
        const size_t length = end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
        const char* text = line;
        while (text < line + length && *text == ' ') ++text;
        if (std::strncmp(text, "data : ", 7) == 0) return std::atoll(text + 7);
        line += length;
        if (*line == '\n') ++line;
    }
    return -1;
}

// What a program writing to a pipe puts in the header for "I do not know
// yet" (ffmpeg 0xFFFFFFFF, sox 0xFFFFFFFE, others 0 or 0x7FFFF000 and up).
bool placeholderLength(long long bytes) {
    return bytes == 0 || (bytes >= 0x7FFFF000ll && bytes <= 0x7FFFFFFFll) || bytes >= 0xFFFFF000ll;
}
