// Choosing a capture device, or an application that plays, by what the user typed.
#include "platform/capture/device_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What a match of `wanted` should give.
struct MatchCase {
    const char* wanted;
    DeviceMatch::Kind kind;
    // The spelling from the device list, not the one typed: "WEBCAM" must come back as "Webcam".
    const char* name;
    // How many names tie when the kind is Ambiguous; a Found result must leave the list empty, so
    // its count is 0.
    size_t candidates;
};

// A template so that one set of checks serves both matchers, one taking plain names and the other
// CaptureDevice entries.
template <class Devices, class Match>
void expectMatches(const Devices& devices, Match match, const std::vector<MatchCase>& cases) {
    for (const MatchCase& k : cases) {
        DeviceMatch m = match(devices, k.wanted);
        // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the typed
        // text says which one failed.
        EXPECT_EQ(m.kind, k.kind) << k.wanted;
        EXPECT_EQ(m.name, k.name) << k.wanted;
        EXPECT_EQ(m.candidates.size(), k.candidates) << k.wanted;
    }
}

TEST(MatchDeviceTest, ExactNameOrUniqueCaseInsensitivePart) {
    // The names overlap on purpose. "USB Mic" and "usb mic" differ only in case and both are part
    // of "USB Mic 2" when case is ignored, so "Usb Mic" must give 2 candidates, not 3: a whole
    // name beats a part. "mic" is nobody's whole name and gives all 3.
    const std::vector<std::string> devices = {
        "Built-in Audio Analog Stereo",
        "Monitor of Built-in Audio Analog Stereo",
        "USB Mic",
        "usb mic",
        "USB Mic 2",
        "Webcam",
    };
    expectMatches(devices, matchDevice,
                  {
                      {"Built-in Audio Analog Stereo", DeviceMatch::Found, "Built-in Audio Analog Stereo", 0},
                      {"monitor", DeviceMatch::Found, "Monitor of Built-in Audio Analog Stereo", 0},
                      {"WEBCAM", DeviceMatch::Found, "Webcam", 0},
                      {"cam", DeviceMatch::Found, "Webcam", 0},
                      {"usb mic", DeviceMatch::Found, "usb mic", 0}, // exact beats the others
                      {"USB Mic", DeviceMatch::Found, "USB Mic", 0},
                      {"Usb Mic", DeviceMatch::Ambiguous, "", 2}, // two differ only in case
                      {"mic 2", DeviceMatch::Found, "USB Mic 2", 0},
                      {"analog", DeviceMatch::Ambiguous, "", 2},
                      {"mic", DeviceMatch::Ambiguous, "", 3},
                      {"hdmi", DeviceMatch::Unknown, "", 0},
                      {"", DeviceMatch::Unknown, "", 0},
                  });
}

TEST(MatchDeviceTest, IdenticalNamesAreOneDevice) {
    // Both equal entries contain "line", yet they must count as one name and not as a tie.
    DeviceMatch m = matchDevice({"Line In", "Line In", "Mic"}, "line");
    EXPECT_EQ(m.kind, DeviceMatch::Found);
    EXPECT_EQ(m.name, "Line In");
    // With no devices to search, the answer is Unknown.
    EXPECT_EQ(matchDevice({}, "anything").kind, DeviceMatch::Unknown);
}

TEST(MatchCaptureDeviceTest, ApplicationsByTheirOtherNamesWhenNoListedNameMatches) {
    const std::vector<CaptureDevice> devices = {
        {"Monitor of Speakers", false, false, {}},
        {"alpha", false, true, {"alpha", "pw-play", "Alpha Tone"}},
        {"beta", false, true, {"beta", "pw-play", "Beta Tone"}},
        {"Firefox", false, true, {"Firefox", "firefox-esr", ""}},
    };
    // "tone" is in no listed name, so the other names decide, and two entries have it. "a" is in
    // "Monitor of Speakers", "alpha" and "beta"; "pw-play" has it too, but each device counts
    // once, hence 3.
    expectMatches(devices, matchCaptureDevice,
                  {
                      {"speakers", DeviceMatch::Found, "Monitor of Speakers", 0},
                      {"ALPHA", DeviceMatch::Found, "alpha", 0},
                      {"beta tone", DeviceMatch::Found, "beta", 0}, // the description
                      {"esr", DeviceMatch::Found, "Firefox", 0},    // the process
                      {"pw-play", DeviceMatch::Ambiguous, "", 2},   // two players of one program
                      {"tone", DeviceMatch::Ambiguous, "", 2},
                      {"a", DeviceMatch::Ambiguous, "", 3}, // the listed names first
                      {"chromium", DeviceMatch::Unknown, "", 0},
                  });
}

} // namespace
