// Fuzzes the session reader (--replay) with arbitrary file contents.
//
// The checksums would stop almost every input at once, so the input is made
// into a file first, by its first byte: either the rest is a file whose
// header and block checksums are set right, or the rest is the records of
// two blocks (cut where the second byte says), packed as the writer packs
// them. A session is then refused with a reason in one line, or read: never
// past the end, its keys and frames in the order a run makes them, its sound
// no more than its packets hold.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/session/session_file.h"

namespace {

constexpr size_t HEADER_BYTES = 16;

void putU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t getU32(const std::vector<uint8_t>& in, size_t at) {
    return uint32_t{in[at]} | uint32_t{in[at + 1]} << 8 | uint32_t{in[at + 2]} << 16 | uint32_t{in[at + 3]} << 24;
}

uint32_t crcOf(const uint8_t* data, size_t n, uint32_t crc = 0) {
    return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(n)));
}

std::vector<uint8_t> header() {
    std::vector<uint8_t> out = {'K', 'S', 'E', 'S', 'S', '\r', '\n', 0x1A, 1, 0, 0, 0, 0, 0, 0, 0};
    putU32(out, 12, crcOf(out.data(), 12));
    return out;
}

void addBlock(std::vector<uint8_t>& file, const uint8_t* records, size_t size) {
    if (size == 0) return;
    uLongf packedSize = compressBound(static_cast<uLong>(size));
    std::vector<uint8_t> packed(packedSize);
    if (compress(packed.data(), &packedSize, records, static_cast<uLong>(size)) != Z_OK) std::abort();
    const size_t at = file.size();
    file.resize(at + 12);
    putU32(file, at, static_cast<uint32_t>(packedSize));
    putU32(file, at + 4, static_cast<uint32_t>(size));
    putU32(file, at + 8, crcOf(packed.data(), packedSize, crcOf(file.data() + at, 8)));
    file.insert(file.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packedSize));
}

// The bytes with their checksums set right where the sizes leave room.
void fixChecksums(std::vector<uint8_t>& file) {
    if (file.size() < HEADER_BYTES) return;
    putU32(file, 12, crcOf(file.data(), 12));
    for (size_t at = HEADER_BYTES; file.size() - at >= 12;) {
        const uint32_t packedSize = getU32(file, at);
        if (file.size() - at - 12 < packedSize) break;
        putU32(file, at + 8, crcOf(file.data() + at + 12, packedSize, crcOf(file.data() + at, 8)));
        at += 12 + packedSize;
    }
}

// The most bytes the blocks read inflate to, by their sizes.
uint64_t inflatedBytes(const std::vector<uint8_t>& file, uint64_t used) {
    uint64_t total = 0;
    for (size_t at = HEADER_BYTES; at + 12 <= used;) {
        total += getU32(file, at + 4);
        at += 12 + getU32(file, at);
    }
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    std::vector<uint8_t> file;
    if ((data[0] & 1) == 0) {
        file.assign(data + 1, data + size);
        fixChecksums(file);
    } else {
        const uint8_t* records = data + 2;
        const size_t length = size - 2;
        const size_t cut = length == 0 ? 0 : data[1] % (length + 1);
        file = header();
        addBlock(file, records, cut);
        addBlock(file, records + cut, length - cut);
    }
    Session session;
    std::string error;
    if (readSessionBytes(file, session, error) != SessionReadOutcome::Read) {
        if (error.empty() || error.find('\n') != std::string::npos) std::abort();
        return 0;
    }
    if (session.bytesUsed > file.size() || (session.complete && session.bytesUsed != file.size())) std::abort();
    // A packet is two bytes at least (its length and one), and holds at most 20 ms at 48 kHz.
    if (session.sound.size() > (inflatedBytes(file, session.bytesUsed) / 2 + 1) * 960) std::abort();
    for (size_t i = 1; i < session.frames.size(); ++i) {
        if (session.frames[i].frame <= session.frames[i - 1].frame) std::abort();
        if (session.frames[i].place < session.frames[i - 1].place) std::abort();
    }
    for (size_t i = 1; i < session.keys.size(); ++i) {
        if (session.keys[i].place < session.keys[i - 1].place) std::abort();
    }
    return 0;
}
