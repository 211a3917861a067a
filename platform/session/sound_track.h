// A session's sound track: the captured sound, resampled to a rate Opus
// takes where it is not one, in Opus packets of 20 ms (RFC 6716), mono.
// About 8 kB a second whatever the sound.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The rate the track is coded at for a capture at `rateHz`: the rate itself
// when Opus takes it (8, 12, 16, 24 or 48 kHz), 48 kHz otherwise.
uint32_t soundTrackRateFor(uint32_t rateHz);

class SoundTrackEncoder {
public:
    SoundTrackEncoder() = default;
    ~SoundTrackEncoder();
    SoundTrackEncoder(const SoundTrackEncoder&) = delete;
    SoundTrackEncoder& operator=(const SoundTrackEncoder&) = delete;

    // False when no encoder could be made (there is then no track).
    bool start(uint32_t captureRateHz);
    bool started() const { return encoder_ != nullptr; }
    uint32_t trackRateHz() const { return trackRate_; }
    // The samples the decoder drops at the start (the encoder's look-ahead).
    uint32_t preSkip() const { return preSkip_; }
    // Adds captured samples; whole packets go to `packets` as varint length and bytes.
    // Returns how many packets were added.
    size_t add(const int16_t* samples, size_t count, std::vector<uint8_t>& packets);
    // Pads out the last packet and the look-ahead. Returns how many packets were added.
    size_t finish(std::vector<uint8_t>& packets);
    // Track samples that hold sound (not padding) so far.
    uint64_t samplesTaken() const { return taken_; }

private:
    size_t take(int16_t sample, std::vector<uint8_t>& packets);
    size_t encodeFrame(std::vector<uint8_t>& packets);

    struct OpusEncoder* encoder_ = nullptr;
    uint32_t captureRate_ = 0;
    uint32_t trackRate_ = 0;
    uint32_t preSkip_ = 0;
    // Linear resampling: capture sample k-1 and the count of them seen.
    int16_t previous_ = 0;
    uint64_t seen_ = 0;
    uint64_t emitted_ = 0; // track samples made
    uint64_t taken_ = 0;
    std::vector<int16_t> frame_;
};

// The highest rate a track is coded at, and the longest track read (a day:
// decoded whole, it takes 8 GB at 48 kHz).
constexpr uint32_t SOUND_TRACK_HIGHEST_RATE = 48000;
constexpr uint64_t SOUND_TRACK_MOST_SECONDS = 24 * 3600;

// The packets (as add() wrote them) in `size` bytes: how many there are, or
// false when one is empty or runs past the end.
bool countSoundPackets(const uint8_t* data, size_t size, uint64_t& count);
// The most samples `packets` of 20 ms at `rateHz` hold, with one packet more
// whose samples were taken but not yet coded (a run cut short).
uint64_t soundTrackRoom(uint32_t rateHz, uint64_t packets);
// A track of `samples` in `packets`, before any of it is decoded: coded at
// a rate Opus takes, no more samples than its packets hold, no longer than
// SOUND_TRACK_MOST_SECONDS. False with the reason.
bool soundTrackFits(uint32_t rateHz, uint64_t samples, uint64_t packets, std::string& why);

// Decodes the packets (as add() wrote them, in order) of a track at `rateHz`,
// drops `preSkip` samples and keeps `samples` of them. False when a packet does not decode.
bool decodeSoundTrack(uint32_t rateHz, uint32_t preSkip, uint64_t samples, const std::vector<uint8_t>& packets,
                      std::vector<int16_t>& sound);
