// Choosing a capture device by what the user typed.
#include "platform/capture/device_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(MatchDeviceTest, ExactNameOrUniqueCaseInsensitivePart) {
    const std::vector<std::string> devices = {
        "Built-in Audio Analog Stereo",
        "Monitor of Built-in Audio Analog Stereo",
        "USB Mic",
        "usb mic",
        "USB Mic 2",
        "Webcam",
    };
    struct Case {
        const char* wanted;
        DeviceMatch::Kind kind;
        const char* name;
        size_t candidates;
    };
    const Case cases[] = {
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
    };
    for (const Case& k : cases) {
        DeviceMatch m = matchDevice(devices, k.wanted);
        EXPECT_EQ(m.kind, k.kind) << k.wanted;
        EXPECT_EQ(m.name, k.name) << k.wanted;
        EXPECT_EQ(m.candidates.size(), k.candidates) << k.wanted;
    }
}

TEST(MatchDeviceTest, IdenticalNamesAreOneDevice) {
    DeviceMatch m = matchDevice({"Line In", "Line In", "Mic"}, "line");
    EXPECT_EQ(m.kind, DeviceMatch::Found);
    EXPECT_EQ(m.name, "Line In");
    EXPECT_EQ(matchDevice({}, "anything").kind, DeviceMatch::Unknown);
}

} // namespace
