// Screenshots: names by the time taken, never overwriting one another.
#include "platform/media/screenshot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/devices/frame_buffer.h"
#include "platform/devices/vga_dac.h"
#include "support/scratch_dir.h"

namespace {

class ScreenshotTest : public ::testing::Test {
protected:
    // An ASSERT returns only from the helper it stands in, so a failed open marks the test as
    // failed but its body still runs on.
    void touch(const std::string& path) {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    ScratchDir scratch;
    // Must stay below scratch: members are initialised in the order they are declared, and this
    // one asks scratch for its path.
    const std::string dir = scratch.path();
};

TEST_F(ScreenshotTest, NamedByTheTimeAndNumberedWhenTheNameIsTaken) {
    const std::time_t when = 1700000000;
    const std::string first = screenshotPath(dir, when);
    // Only the number of digits is checked, so the result does not depend on the machine's time
    // zone.
    EXPECT_TRUE(std::regex_match(first, std::regex(dir + "/kaleidoscope-[0-9]{8}-[0-9]{6}\\.png"))) << first;
    // Drops the four characters of ".png", since the number goes in front of the extension.
    const std::string stem = first.substr(0, first.size() - 4);
    touch(first);
    EXPECT_EQ(screenshotPath(dir, when), stem + "-2.png");
    touch(stem + "-2.png");
    EXPECT_EQ(screenshotPath(dir, when), stem + "-3.png");
    // A dangling symlink takes the name as well: it is not written through.
    ASSERT_EQ(symlink("/nonexistent/elsewhere.png", (stem + "-3.png").c_str()), 0);
    EXPECT_EQ(screenshotPath(dir, when), stem + "-4.png");
}

// The zone the name's local time is taken in, for the length of a test.
class ZoneForTest {
public:
    explicit ZoneForTest(const char* zone) {
        const char* was = std::getenv("TZ");
        hadZone_ = was != nullptr;
        if (hadZone_) was_ = was;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneForTest() {
        if (hadZone_) {
            setenv("TZ", was_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool hadZone_ = false;
    std::string was_;
};

TEST_F(ScreenshotTest, TheNameReadsYearMonthDayThenHoursMinutesSecondsOfLocalTime) {
    struct Case {
        const char* zone;
        std::time_t when;
        const char* name;
    };
    const Case cases[] = {
        {"UTC0", 946782245, "kaleidoscope-20000102-030405.png"},
        {"UTC0", 1700000000, "kaleidoscope-20231114-221320.png"},
        {"UTC0", 1954627087, "kaleidoscope-20311209-235807.png"},
        // Local time: an hour east of UTC, the same moment is the next day.
        {"CET-1", 1954627087, "kaleidoscope-20311210-005807.png"},
    };
    for (const Case& c : cases) {
        const ZoneForTest zone(c.zone);
        EXPECT_EQ(screenshotPath(dir, c.when), dir + "/" + c.name) << c.zone << " " << c.when;
    }
    // In a folder of none, the name alone.
    const ZoneForTest zone("UTC0");
    EXPECT_EQ(screenshotPath("", 1700000000), "kaleidoscope-20231114-221320.png");
}

TEST_F(ScreenshotTest, TwoInTheSameSecondAreTwoFiles) {
    static uint8_t pixels[FRAME_PIXELS] = {};
    static uint8_t dac[DAC_ENTRIES * 3] = {};
    std::string a, b, error;
    // Should the clock tick over between the two calls, the names differ by their time instead, so
    // the test holds either way.
    ASSERT_TRUE(takeScreenshot(dir, pixels, dac, a, error)) << error;
    ASSERT_TRUE(takeScreenshot(dir, pixels, dac, b, error)) << error;
    EXPECT_NE(a, b);
    EXPECT_EQ(access(a.c_str(), R_OK), 0);
    EXPECT_EQ(access(b.c_str(), R_OK), 0);
}

TEST_F(ScreenshotTest, AFolderThatCannotBeWrittenIsReported) {
    static uint8_t pixels[FRAME_PIXELS] = {};
    static uint8_t dac[DAC_ENTRIES * 3] = {};
    std::string path, error;
    EXPECT_FALSE(takeScreenshot(dir + "/missing", pixels, dac, path, error));
    EXPECT_NE(error, "");
}

} // namespace
