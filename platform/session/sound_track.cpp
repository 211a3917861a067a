// A session's sound track in Opus packets.
#include "platform/session/sound_track.h"

#include <opus.h>

#include "platform/session/varint.h"

namespace {

// Packs captured sound into 20 ms mono Opus packets, each behind its length as a varint, and
// unpacks them again. On the way in, add() resamples where the capture rate is not one Opus takes
// and gathers samples until a packet's worth is there; finish() pads what is left, so it comes
// last. The encoder's look-ahead and the count of real samples have to travel with the packets,
// since decodeSoundTrack cuts the delay and the padding off by them. countSoundPackets and
// soundTrackFits check a track's lengths and claims without decoding it.
constexpr int32_t BITS_PER_SECOND = 64000;
// The largest packet Opus makes, and the most samples one decodes to (120 ms at 48 kHz).
constexpr size_t MOST_PACKET_BYTES = 1276;
constexpr int MOST_DECODED = 5760;

// Moves `at` past the bytes it reads, also when it fails: at the end of the input, or after ten
// bytes that all have the top bit set. 0xAC 0x02 gives 44 + (2 << 7) = 300.
bool getVarint(const uint8_t* in, size_t size, size_t& at, uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64 && at < size; shift += 7) {
        const uint8_t b = in[at++];
        v |= uint64_t{b & 0x7Fu} << shift;
        if ((b & 0x80) == 0) return true;
    }
    return false;
}

} // namespace

uint32_t soundTrackRateFor(uint32_t rateHz) {
    switch (rateHz) {
    case 8000:
    case 12000:
    case 16000:
    case 24000:
    case 48000: return rateHz;
    default: return 48000;
    }
}

SoundTrackEncoder::~SoundTrackEncoder() {
    if (encoder_ != nullptr) opus_encoder_destroy(encoder_);
}

bool SoundTrackEncoder::start(uint32_t captureRateHz) {
    if (captureRateHz == 0) return false;
    captureRate_ = captureRateHz;
    trackRate_ = soundTrackRateFor(captureRateHz);
    int error = 0;
    encoder_ = opus_encoder_create(static_cast<opus_int32>(trackRate_), 1, OPUS_APPLICATION_AUDIO, &error);
    if (error != OPUS_OK || encoder_ == nullptr) {
        encoder_ = nullptr;
        return false;
    }
    opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(BITS_PER_SECOND));
    opus_int32 lookahead = 0;
    opus_encoder_ctl(encoder_, OPUS_GET_LOOKAHEAD(&lookahead));
    preSkip_ = lookahead > 0 ? static_cast<uint32_t>(lookahead) : 0;
    // A fiftieth of a second, 20 ms: 960 samples at 48 kHz.
    frame_.reserve(trackRate_ / 50);
    return true;
}

size_t SoundTrackEncoder::encodeFrame(std::vector<uint8_t>& packets) {
    uint8_t packet[MOST_PACKET_BYTES];
    const opus_int32 n = opus_encode(encoder_, frame_.data(), static_cast<int>(frame_.size()), packet, sizeof packet);
    // Emptied before the error check, so that a frame that failed to encode does not grow past the
    // length take() waits for.
    frame_.clear();
    if (n < 0) return 0;
    putVarint(packets, static_cast<uint64_t>(n));
    packets.insert(packets.end(), packet, packet + n);
    return 1;
}

size_t SoundTrackEncoder::take(int16_t sample, std::vector<uint8_t>& packets) {
    frame_.push_back(sample);
    return frame_.size() == trackRate_ / 50 ? encodeFrame(packets) : 0;
}

size_t SoundTrackEncoder::add(const int16_t* samples, size_t count, std::vector<uint8_t>& packets) {
    if (encoder_ == nullptr) return 0;
    size_t made = 0;
    for (size_t i = 0; i < count; ++i) {
        if (trackRate_ == captureRate_) {
            made += take(samples[i], packets);
            ++taken_;
            continue;
        }
        // Capture sample k (= seen_) arrives: the track samples whose time
        // falls from k - 1 up to k lie between it and the one before.
        const int32_t v = samples[i];
        const uint64_t k = seen_++;
        // Times are compared as products with the rates, so no rounding builds up. From 44100 to
        // 48000 Hz, k = 1 makes two track samples: part 0, then part 44100, since 44100 < 48000
        // but 88200 is not. Sample 0 just sets previous_: it has none before it to draw a line
        // from.
        while (k > 0 && emitted_ * captureRate_ < k * trackRate_) {
            const uint64_t part = emitted_ * captureRate_ - (k - 1) * trackRate_; // 0 .. trackRate_ - 1
            // `part` is made signed first: times an unsigned value, the negative step of a falling
            // wave would wrap to a huge number.
            const int64_t value = previous_ + (v - previous_) * static_cast<int64_t>(part) / trackRate_;
            made += take(static_cast<int16_t>(value), packets);
            ++emitted_;
            ++taken_;
        }
        previous_ = static_cast<int16_t>(v);
    }
    return made;
}

size_t SoundTrackEncoder::finish(std::vector<uint8_t>& packets) {
    if (encoder_ == nullptr) return 0;
    size_t made = 0;
    // Silence through the look-ahead and to the end of a packet.
    for (uint32_t i = 0; i < preSkip_ || !frame_.empty(); ++i) made += take(0, packets);
    return made;
}

bool countSoundPackets(const uint8_t* data, size_t size, uint64_t& count) {
    count = 0;
    for (size_t at = 0; at < size; ++count) {
        uint64_t n = 0;
        // Compared with what is left, not as at + n, which a huge length could wrap around.
        if (!getVarint(data, size, at, n) || n == 0 || n > size - at) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

uint64_t soundTrackRoom(uint32_t rateHz, uint64_t packets) { return (packets + 1) * (rateHz / 50); }

bool soundTrackFits(uint32_t rateHz, uint64_t samples, uint64_t packets, std::string& why) {
    if (packets == 0) return true;
    if (rateHz == 0 || soundTrackRateFor(rateHz) != rateHz) {
        why = "damaged: its sound track's rate (" + std::to_string(rateHz) + " Hz) is not one Opus codes at";
        return false;
    }
    if (samples > soundTrackRoom(rateHz, packets)) {
        why = "damaged: its sound track claims " + std::to_string(samples) + " samples, more than its " +
              std::to_string(packets) + " packets of 20 ms hold";
        return false;
    }
    if (samples > SOUND_TRACK_MOST_SECONDS * rateHz) {
        why = "its sound track is longer than the " + std::to_string(SOUND_TRACK_MOST_SECONDS / 3600) +
              " hours a replay takes";
        return false;
    }
    return true;
}

bool decodeSoundTrack(uint32_t rateHz, uint32_t preSkip, uint64_t samples, const std::vector<uint8_t>& packets,
                      std::vector<int16_t>& sound) {
    sound.clear();
    if (packets.empty()) return true;
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(static_cast<opus_int32>(rateHz), 1, &error);
    if (error != OPUS_OK || decoder == nullptr) return false;
    std::vector<int16_t> pcm(MOST_DECODED);
    bool ok = true;
    size_t at = 0;
    uint64_t skip = preSkip;
    while (at < packets.size() && sound.size() < samples) {
        uint64_t n = 0;
        // An empty packet would stand for a lost one, decoded as the most a packet can hold.
        if (!getVarint(packets.data(), packets.size(), at, n) || n == 0 || n > packets.size() - at) {
            ok = false;
            break;
        }
        const int got =
            opus_decode(decoder, packets.data() + at, static_cast<opus_int32>(n), pcm.data(), MOST_DECODED, 0);
        at += static_cast<size_t>(n);
        if (got < 0) {
            ok = false;
            break;
        }
        // The look-ahead comes off the front, across packets if need be; stopping at `samples`
        // leaves the final padding out.
        for (int i = 0; i < got && sound.size() < samples; ++i) {
            if (skip > 0) {
                --skip;
            } else {
                sound.push_back(pcm[static_cast<size_t>(i)]);
            }
        }
    }
    opus_decoder_destroy(decoder);
    return ok;
}
