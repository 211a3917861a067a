// Recording: the colour tables, the delta conversion, the Y4M stream and the PNG sequence.
#include "platform/media/recorder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/devices/frame_buffer.h"
#include "platform/devices/vga_dac.h"
#include "platform/machine/frames.h"
#include "platform/machine/stop.h"
#include "platform/media/frame_convert.h"
#include "platform/media/png_file.h"
#include "platform/media/stream_writer.h"
#include "support/scratch_dir.h"

namespace {

// Checks recording from the colour tables up to finished files: tables against the formula, delta
// conversion against a full one, then Y4M streams and PNG sequences against what was drawn. A
// recording starts with startRecording, which installs frameSink; the test draws into framePixels
// and dacRegisters, calls frameSink with the frame number, and ends with finishRecording. Without
// an end frame, the last picture is the screen as finishRecording finds it, not as the last
// frameSink call saw it. Screen, registers and sink are shared by the whole process, so the
// fixture resets them around each test.
constexpr char STREAM_HEADER[] = "YUV4MPEG2 W640 H480 F60:1 Ip A1:1 C444\n";
// The six bytes of "FRAME\n" and three planes with a byte per pixel: 6 + 3 * 307200 = 921606.
constexpr size_t FRAME_BYTES = 6 + 3 * static_cast<size_t>(FRAME_PIXELS);

// The textbook formula in floating point. Exactly half-way cases may round
// either way in binary, so there a difference of one is allowed.
void expectStudioLevel(double exact, uint8_t got, const char* what, int r, int g, int b) {
    const double rounded = std::floor(exact + 0.5);
    // The tolerance catches halves that binary arithmetic misses by a hair: 125.4999999999 rounds
    // down to 125 here, while exact arithmetic may give 126.
    const bool tie = std::fabs(exact - std::floor(exact) - 0.5) < 1e-9;
    if (tie) {
        EXPECT_LE(std::fabs(rounded - got), 1.0) << what << " of " << r << "," << g << "," << b;
    } else {
        EXPECT_EQ(rounded, got) << what << " of " << r << "," << g << "," << b;
    }
}

TEST(FrameConvert, PaletteTablesMatchTheFormulaForEveryDacColour) {
    // 64^3 colours, 256 registers at a time.
    uint8_t dac[DAC_ENTRIES * 3];
    YuvPalette palette;
    // 262144 colours / 256 registers make 1024 blocks.
    for (int block = 0; block < 64 * 64 * 64 / DAC_ENTRIES; ++block) {
        for (int i = 0; i < DAC_ENTRIES; ++i) {
            // The 18 bits of the number are six each of red, green and blue, red on top. The
            // largest, 262143, gives 63, 63, 63.
            const int colour = block * DAC_ENTRIES + i;
            dac[3 * i] = static_cast<uint8_t>(colour >> 12);
            dac[3 * i + 1] = static_cast<uint8_t>((colour >> 6) & 63);
            dac[3 * i + 2] = static_cast<uint8_t>(colour & 63);
        }
        buildYuvPalette(dac, palette);
        for (int i = 0; i < DAC_ENTRIES; ++i) {
            const int r6 = dac[3 * i], g6 = dac[3 * i + 1], b6 = dac[3 * i + 2];
            const double r = expandDacLevel(static_cast<uint8_t>(r6));
            const double g = expandDacLevel(static_cast<uint8_t>(g6));
            const double b = expandDacLevel(static_cast<uint8_t>(b6));
            // The weights add up to 219, so white gives 16 + 219 = 235. In both chroma rows they
            // add up to 0, so every grey gives 128.
            expectStudioLevel(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255, palette.y[i], "Y", r6, g6, b6);
            expectStudioLevel(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255, palette.u[i], "Cb", r6, g6, b6);
            expectStudioLevel(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255, palette.v[i], "Cr", r6, g6, b6);
        }
        // A wrong table would fail for many of the colours; stopping after the first bad block
        // keeps the output readable.
        if (HasFailure()) return;
    }
}

TEST(FrameConvert, DacBitsAboveTheSixthAreIgnoredAndTheRangeEndsAreExact) {
    uint8_t dac[DAC_ENTRIES * 3] = {};
    dac[3] = dac[4] = dac[5] = 63;        // entry 1: white
    dac[6] = dac[7] = dac[8] = 0xC0 | 63; // entry 2: white with stray top bits
    dac[9] = 0x40;                        // entry 3: black (only a top bit)
    YuvPalette palette;
    buildYuvPalette(dac, palette);
    // Entry 0 was left at zero, so it serves as the black that entry 3 must match.
    EXPECT_EQ(16, palette.y[0]);
    EXPECT_EQ(128, palette.u[0]);
    EXPECT_EQ(128, palette.v[0]);
    EXPECT_EQ(235, palette.y[1]);
    EXPECT_EQ(128, palette.u[1]);
    EXPECT_EQ(128, palette.v[1]);
    EXPECT_EQ(palette.y[1], palette.y[2]);
    // 0x40 has none of the six low bits set, so it counts as level 0.
    EXPECT_EQ(palette.y[0], palette.y[3]);
}

// Owns three planes of full screen size. view only lends their pointers, which are valid as long
// as this object lives and its vectors are not resized.
struct Planes {
    std::vector<uint8_t> y, u, v;
    Planes() : y(FRAME_PIXELS), u(FRAME_PIXELS), v(FRAME_PIXELS) {}
    YuvPlanes view() { return {y.data(), u.data(), v.data()}; }
};

TEST(FrameConvert, DeltaConversionAlwaysEqualsAFullOne) {
    // A fixed seed gives the same steps in every run, so the step number in a failure can be
    // reached again.
    std::mt19937 random(20240601);
    std::vector<uint8_t> pixels(FRAME_PIXELS, 0);
    // Holds the pixels that the delta planes currently show. updateFrameYuv finds the changed
    // pixels by comparing with it and must bring it up to date.
    std::vector<uint8_t> shown(FRAME_PIXELS, 0);
    uint8_t dac[DAC_ENTRIES * 3] = {};
    for (int i = 0; i < DAC_ENTRIES * 3; ++i) dac[i] = static_cast<uint8_t>(random() & 63);
    dac[0] = dac[1] = dac[2] = 0;
    YuvPalette palette, next;
    buildYuvPalette(dac, palette);
    Planes delta, full;
    // The planes start out as zero bytes, which are not the colour of any entry, while pixels and
    // shown already agree. The first update must therefore convert everything, or the unchanged
    // pixels would never be filled in.
    updateFrameYuv(pixels.data(), shown.data(), FRAME_PIXELS, palette, PaletteChange::All, delta.view());

    for (int step = 0; step < 300; ++step) {
        // Scattered points, a run across word boundaries, points back to 0.
        const int points = static_cast<int>(random() % 40);
        for (int p = 0; p < points; ++p) {
            pixels[random() % FRAME_PIXELS] = static_cast<uint8_t>(random());
        }
        if (step % 7 == 0) {
            // The start leaves 100 pixels free and the run has at most 1 + 98 = 99, so it ends
            // inside the screen.
            const size_t start = random() % (FRAME_PIXELS - 100);
            std::memset(&pixels[start], static_cast<int>(random() & 255), 1 + random() % 99);
        }
        if (step % 11 == 0) pixels[random() % FRAME_PIXELS] = 0;
        // The palette: sometimes not at all, sometimes entry 0 too.
        switch (step % 4) {
        case 0: break;
        // Changes one channel of one entry from 1 to 255. The new level may equal the old one, so
        // the comparison may also find that nothing moved.
        case 1: dac[3 * (1 + random() % 255) + random() % 3] = static_cast<uint8_t>(random() & 63); break;
        // Indices 0 to 2 are the channels of entry 0, the colour of the pixels that are 0.
        case 2: dac[random() % 3] = static_cast<uint8_t>(random() & 63); break;
        case 3:
            // Starts at 3, so 255 entries move and entry 0 stays; level 63 wraps to 0.
            for (int i = 3; i < DAC_ENTRIES * 3; ++i) dac[i] = static_cast<uint8_t>((dac[i] + 1) & 63);
            break;
        }
        buildYuvPalette(dac, next);
        // The comparison needs the old table, so it comes before the assignment.
        const PaletteChange change = comparePalettes(palette, next);
        palette = next;
        updateFrameYuv(pixels.data(), shown.data(), FRAME_PIXELS, palette, change, delta.view());
        convertFrameYuv(pixels.data(), FRAME_PIXELS, palette, full.view());
        ASSERT_EQ(full.y, delta.y) << "step " << step;
        ASSERT_EQ(full.u, delta.u) << "step " << step;
        ASSERT_EQ(full.v, delta.v) << "step " << step;
        // The next step's delta is right only if shown has caught up completely.
        ASSERT_EQ(pixels, shown) << "step " << step;
    }
}

TEST(FrameConvert, PaletteComparisonTellsWhatMoved) {
    uint8_t dac[DAC_ENTRIES * 3] = {};
    YuvPalette before, after;
    buildYuvPalette(dac, before);
    after = before;
    EXPECT_EQ(PaletteChange::None, comparePalettes(before, after));
    // Red of entry 9.
    dac[3 * 9] = 40;
    buildYuvPalette(dac, after);
    EXPECT_EQ(PaletteChange::KeepsEntryZero, comparePalettes(before, after));
    // Blue of entry 0 at the lowest level above black: 1 expands to 4, and Cb becomes 128 + 112 *
    // 4 / 255 = 129.76, rounded to 130, while Y and Cr keep their values. A comparison of luma
    // alone would miss it. Entry 9 still differs from before as well, and All must win.
    dac[2] = 1;
    buildYuvPalette(dac, after);
    EXPECT_EQ(PaletteChange::All, comparePalettes(before, after));
}

// A scratch directory per test, removed with everything in it.
class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = scratch.path();
        // Without this, startRecording would chain to whatever sink another test left behind.
        frameSink = nullptr;
        std::memset(framePixels, 0, FRAME_PIXELS);
        std::memset(dacRegisters, 0, sizeof dacRegisters);
    }
    void TearDown() override {
        std::string ignored;
        // Ends a recording that a failed assertion left open. Most tests have finished already, so
        // a second call has to be harmless, and its result does not matter here.
        finishRecording(ignored);
        frameSink = nullptr;
        clearStopRequest(); // a write failure requests a stop
    }

    std::vector<std::string> files() const { return scratch.entries(); }
    std::vector<std::string> sortedFiles() const { return scratch.entries(); }

    // A missing file gives no bytes and no error.
    static std::vector<char> bytesOf(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Draws something different for each frame and changes a colour.
    static void drawFrame(int k) {
        // Frame k uses a pixel and a palette entry of its own: frame 2 sets pixel 2007 to index 3
        // and the red of entry 3 to 12. Earlier drawings stay, so each frame also holds those
        // before it.
        framePixels[k * 1000 + 7] = static_cast<uint8_t>(k + 1);
        dacRegisters[3 * (k + 1)] = static_cast<uint8_t>(10 + k);
        ++dacChanges;
    }

    ScratchDir scratch;
    std::string dir;
};

TEST_F(RecorderTest, Y4mHoldsEveryFrameAndEndsOnTheScreenAtShutDown) {
    const std::string path = dir + "/out.y4m";
    std::string error;
    ASSERT_TRUE(startRecording({path, "", {}}, error)) << error;
    for (int k = 0; k < 3; ++k) {
        drawFrame(k);
        frameSink(static_cast<uint64_t>(k));
        EXPECT_EQ(nullptr, std::fopen(path.c_str(), "rb")) << "the name appears only when complete";
    }
    // After the last frame was taken, shut-down still changes the screen.
    framePixels[FRAME_PIXELS - 1] = 200;
    dacRegisters[3 * 200 + 1] = 63;
    ++dacChanges;
    ASSERT_TRUE(finishRecording(error)) << error;
    EXPECT_EQ(std::vector<std::string>{"out.y4m"}, files());

    const std::vector<char> bytes = bytesOf(path);
    const size_t headerBytes = sizeof STREAM_HEADER - 1;
    ASSERT_EQ(headerBytes + 3 * FRAME_BYTES, bytes.size());
    EXPECT_EQ(std::string(STREAM_HEADER), std::string(bytes.begin(), bytes.begin() + headerBytes));

    YuvPalette palette;
    uint8_t dac[DAC_ENTRIES * 3] = {};
    std::vector<uint8_t> pixels(FRAME_PIXELS, 0);
    for (int k = 0; k < 3; ++k) {
        pixels[static_cast<size_t>(k * 1000 + 7)] = static_cast<uint8_t>(k + 1);
        dac[3 * (k + 1)] = static_cast<uint8_t>(10 + k);
        if (k == 2) {
            pixels[FRAME_PIXELS - 1] = 200;
            dac[3 * 200 + 1] = 63;
        }
        buildYuvPalette(dac, palette);
        const char* frame = bytes.data() + headerBytes + static_cast<size_t>(k) * FRAME_BYTES;
        ASSERT_EQ("FRAME\n", std::string(frame, 6));
        for (int i = 0; i < FRAME_PIXELS; ++i) {
            const uint8_t index = pixels[static_cast<size_t>(i)];
            ASSERT_EQ(palette.y[index], static_cast<uint8_t>(frame[6 + i])) << "frame " << k << " pixel " << i;
            ASSERT_EQ(palette.u[index], static_cast<uint8_t>(frame[6 + FRAME_PIXELS + i]));
            ASSERT_EQ(palette.v[index], static_cast<uint8_t>(frame[6 + 2 * FRAME_PIXELS + i]));
        }
    }
}

TEST_F(RecorderTest, ARunWithoutFramesStillRecordsTheScreen) {
    const std::string path = dir + "/still.y4m";
    std::string error;
    ASSERT_TRUE(startRecording({path, "", {}}, error)) << error;
    ASSERT_TRUE(finishRecording(error)) << error;
    // The sink was never called, and yet one frame follows the header: 39 + 921606 = 921645 bytes.
    EXPECT_EQ(sizeof STREAM_HEADER - 1 + FRAME_BYTES, bytesOf(path).size());
}

TEST_F(RecorderTest, SkippedFramesAreFilledWithTheHeldOne) {
    // Frames 1 and 2 never came: frame 0 stands in for them; frame 3, the last,
    // is the screen at shut-down.
    std::string error;
    ASSERT_TRUE(startRecording({dir + "/f%d.png", "", {}}, error)) << error;
    drawFrame(0);
    frameSink(0);
    drawFrame(1);
    // The jump from 0 to 3 makes the held frame 0 go out three times, as files 0, 1 and 2. What
    // drawFrame(1) drew must not leak into them.
    frameSink(3);
    drawFrame(2);
    ASSERT_TRUE(finishRecording(error)) << error;
    EXPECT_EQ((std::vector<std::string>{"f0.png", "f1.png", "f2.png", "f3.png"}), sortedFiles());
    EXPECT_EQ(bytesOf(dir + "/f0.png"), bytesOf(dir + "/f1.png"));
    EXPECT_EQ(bytesOf(dir + "/f0.png"), bytesOf(dir + "/f2.png"));
    // Files can be compared byte by byte because writeScreenPng gives the same bytes for the same
    // screen.
    ASSERT_TRUE(writeScreenPng(dir + "/expected.png", framePixels, dacRegisters, error)) << error;
    EXPECT_EQ(bytesOf(dir + "/expected.png"), bytesOf(dir + "/f3.png"));
    EXPECT_NE(bytesOf(dir + "/f2.png"), bytesOf(dir + "/f3.png"));
}

TEST_F(RecorderTest, AClipHoldsExactlyThoseFramesOfTheWholeRecording) {
    // The same six frames, recorded whole and as the clip [2, 4).
    std::vector<std::vector<char>> whole, clip;
    for (int pass = 0; pass < 2; ++pass) {
        // Both passes must start from the same black screen, or their frames would differ for
        // reasons other than the clip.
        std::memset(framePixels, 0, FRAME_PIXELS);
        std::memset(dacRegisters, 0, sizeof dacRegisters);
        RecordingConfig config;
        config.path = dir + (pass == 0 ? "/whole%d.png" : "/clip%d.png");
        if (pass == 1) {
            // The first frame is included and the end is not: frames 2 and 3 become clip0.png and
            // clip1.png, numbered from zero again.
            config.firstFrame = 2;
            config.endFrame = 4;
        }
        std::string error;
        ASSERT_TRUE(startRecording(config, error)) << error;
        for (int k = 0; k < 6; ++k) {
            drawFrame(k);
            frameSink(static_cast<uint64_t>(k));
        }
        drawFrame(6); // shut-down draws on: not part of the clip
        ASSERT_TRUE(finishRecording(error)) << error;
        for (int k = 0;; ++k) {
            // Cuts off the six characters of "%d.png" and puts the number in their place.
            const std::string name = config.path.substr(0, config.path.size() - 6) + std::to_string(k) + ".png";
            // Collects files until a number is missing, so a surplus file would show up in the
            // counts below.
            if (access(name.c_str(), F_OK) != 0) break;
            (pass == 0 ? whole : clip).push_back(bytesOf(name));
        }
    }
    ASSERT_EQ(6u, whole.size());
    ASSERT_EQ(2u, clip.size());
    EXPECT_EQ(whole[2], clip[0]);
    // The clip's last picture is frame 3 as it was taken, not the screen at shut-down.
    EXPECT_EQ(whole[3], clip[1]);
}

TEST_F(RecorderTest, FramesBeforeTheSoundStartedAreNotRecordedButPassedOn) {
    // The sound starts at frame 3: the recording begins there, as the
    // recording of frames 3 to 5 alone would; the sink before still sees all.
    static int heardFrom = 0;
    static uint64_t seen = 0;
    seen = 0;
    frameSink = [](uint64_t) { ++seen; };
    RecordingConfig config;
    config.path = dir + "/f%d.png";
    config.soundStarted = [] { return --heardFrom <= 0; };
    heardFrom = 4;
    std::string error;
    ASSERT_TRUE(startRecording(config, error)) << error;
    for (int k = 0; k < 6; ++k) {
        drawFrame(k);
        frameSink(static_cast<uint64_t>(k));
        if (k == 3) heardFrom = 100; // asked no more once it said yes
    }
    ASSERT_TRUE(finishRecording(error)) << error;
    EXPECT_EQ(6u, seen);
    EXPECT_EQ((std::vector<std::string>{"f0.png", "f1.png", "f2.png"}), sortedFiles());
    std::memset(framePixels, 0, FRAME_PIXELS);
    std::memset(dacRegisters, 0, sizeof dacRegisters);
    for (int k = 0; k <= 3; ++k) drawFrame(k);
    ASSERT_TRUE(writeScreenPng(dir + "/expected.png", framePixels, dacRegisters, error)) << error;
    EXPECT_EQ(bytesOf(dir + "/expected.png"), bytesOf(dir + "/f0.png"));
}

TEST_F(RecorderTest, PngSequenceIsNumberedFromZeroAndItsLastFileIsTheShutDownScreen) {
    std::string error;
    // "%%" stands for a percent sign and "%03d" for the number with three digits, so the first
    // file is f%000.png.
    ASSERT_TRUE(startRecording({dir + "/f%%%03d.png", "", {}}, error)) << error;
    for (int k = 0; k < 3; ++k) {
        drawFrame(k);
        frameSink(static_cast<uint64_t>(k));
    }
    // Entry 99 is still black like entry 0, so the picture looks the same, but the stored index
    // differs and the last file must hold it.
    framePixels[5] = 99;
    ASSERT_TRUE(finishRecording(error)) << error;
    EXPECT_EQ((std::vector<std::string>{"f%000.png", "f%001.png", "f%002.png"}), files());
    ASSERT_TRUE(writeScreenPng(dir + "/expected.png", framePixels, dacRegisters, error)) << error;
    EXPECT_EQ(bytesOf(dir + "/expected.png"), bytesOf(dir + "/f%002.png"));
    EXPECT_NE(bytesOf(dir + "/f%001.png"), bytesOf(dir + "/f%002.png"));
}

TEST_F(RecorderTest, ItPassesFramesOnToTheSinkBeforeIt) {
    // Static, so that the lambda below can reach it without a capture; a lambda without captures
    // converts to a plain function pointer.
    static uint64_t seen = 0;
    seen = 0;
    // Stores the number plus one, so that 0 means the sink was not called, even for frame 0.
    frameSink = [](uint64_t frame) { seen = frame + 1; };
    std::string error;
    ASSERT_TRUE(startRecording({dir + "/out.y4m", "", {}}, error)) << error;
    frameSink(41);
    EXPECT_EQ(42u, seen);
}

// A name that startRecording must refuse, with a part of the message it must give.
struct RefusedName {
    const char* name; // in the scratch directory
    const char* reason;
};

class RecorderRefusal : public RecorderTest, public ::testing::WithParamInterface<RefusedName> {};

TEST_P(RecorderRefusal, NamesTheFileAndLeavesNothing) {
    // A directory with a valid extension, so that its refusal comes from what it is and not from
    // its name. It is also the one entry that may remain at the end.
    mkdir((dir + "/sub.y4m").c_str(), 0755);
    const std::string path = dir + "/" + GetParam().name;
    std::string error;
    EXPECT_FALSE(startRecording({path, "", {}}, error));
    EXPECT_NE(std::string::npos, error.find("cannot record to " + path + ": ")) << error;
    EXPECT_NE(std::string::npos, error.find(GetParam().reason)) << error;
    EXPECT_EQ(std::vector<std::string>{"sub.y4m"}, files());
    // A refused start must not leave its sink installed, or the next frame would go to a recording
    // that does not exist.
    EXPECT_EQ(nullptr, frameSink);
}

// The names with missing/ have a valid form and fail only when the file is to be created.
// "f%5d.png" is refused because the width lacks its leading zero.
INSTANTIATE_TEST_SUITE_P(
    BadNames, RecorderRefusal,
    ::testing::Values(RefusedName{"video.avi", "unknown kind of file"}, RefusedName{"noext", "unknown kind of file"},
                      RefusedName{"still.png", "needs a frame number"}, RefusedName{"f%05d.y4m", "goes in a .png name"},
                      RefusedName{"f%d-%d.png", "only one frame number"}, RefusedName{"f%s.png", "%0Nd"},
                      RefusedName{"f%5d.png", "%0Nd"}, RefusedName{"f%", "%0Nd"},
                      RefusedName{"missing/out.y4m", "No such file or directory"},
                      RefusedName{"missing/f%04d.png", "No such file or directory"},
                      RefusedName{"sub.y4m", "Is a directory"}));

TEST_F(RecorderTest, AnEncodedVideoNeedsFfmpegOnThePath) {
    const char* saved = std::getenv("PATH");
    // Copied at once, as the setenv below may invalidate the pointer that getenv returned.
    const std::string oldPath = saved != nullptr ? saved : "";
    // The empty scratch directory becomes the whole search path, so the result does not depend on
    // whether ffmpeg is installed.
    setenv("PATH", dir.c_str(), 1);
    std::string error;
    const bool started = startRecording({dir + "/song.mp4", "", {}}, error);
    // Put back before the checks, so that later tests get the real path whatever they find.
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_FALSE(started);
    EXPECT_EQ("cannot record to " + dir + "/song.mp4: ffmpeg was not found on PATH", error);
    EXPECT_TRUE(files().empty());
}

TEST_F(RecorderTest, OnlyADeviceNamedAsItselfIsWrittenInPlace) {
    // /dev/full itself takes the stream, and its error names it.
    std::string error;
    bool ok = startRecording({"/dev/full", "", {}}, error);
    // The full device may already be noticed at the start or only at a later write. Both are
    // accepted, as long as the message is the same.
    if (ok) {
        frameSink(0);
        frameSink(1);
        ok = finishRecording(error);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(std::string("cannot write /dev/full: ") + std::strerror(ENOSPC), error);

    // A link to it, as another user could plant, is replaced, never written through.
    const std::string path = dir + "/full.y4m";
    ASSERT_EQ(0, symlink("/dev/full", path.c_str()));
    ASSERT_TRUE(startRecording({path, "", {}}, error)) << error;
    frameSink(0);
    ASSERT_TRUE(finishRecording(error)) << error;
    struct stat info;
    // lstat looks at the name itself and does not follow a link, so a link that was written
    // through would show here as a link.
    ASSERT_EQ(0, lstat(path.c_str(), &info));
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(sizeof STREAM_HEADER - 1 + FRAME_BYTES, bytesOf(path).size());
}

TEST_F(RecorderTest, AfterAStopAReaderThatTakesNothingEndsTheRecording) {
    // A FIFO with a reader that never reads: before a stop the writes would
    // wait for it; after one, shut-down gives it a grace and then gives up.
    const std::string path = dir + "/stalled";
    // A pipe needs no known extension: this name is accepted although the plain name "noext" is
    // refused.
    ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
    // Without O_NONBLOCK this open would wait for a writer that does not exist yet. The reader has
    // to be there before the recording opens the other end.
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::string error;
    ASSERT_TRUE(startRecording({path, "", {}}, error)) << error;
    // Asked for before the first frame, so the stalled write waits for no more than the grace.
    requestStop(SIGINT);
    frameSink(0);
    frameSink(1);
    frameSink(2); // frame 1 no longer fits in the pipe
    EXPECT_FALSE(finishRecording(error));
    EXPECT_EQ("cannot write " + path + ": stopped: nothing read it for 2 s after the stop request", error);
    // Running out of time is not the same as a reader that went away, so this stays false.
    EXPECT_FALSE(recordingReaderClosed());
    // Closed only now: an earlier close would turn the stall into a broken pipe, which is the next
    // test's case.
    close(reader);
}

TEST_F(RecorderTest, AReaderThatClosesThePipeIsAQuietEnding) {
    const std::string path = dir + "/closed";
    ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // By default the signal would end the process at the first write; ignored, the write fails
    // with an error instead.
    signal(SIGPIPE, SIG_IGN); // as the program does
    std::string error;
    ASSERT_TRUE(startRecording({path, "", {}}, error)) << error;
    // Closed only after the start, because the recording needs a reader when it opens the pipe.
    close(reader);
    frameSink(0);
    frameSink(1);
    // The recording still counts as failed; recordingReaderClosed is what lets a caller tell this
    // ending from a real error.
    EXPECT_FALSE(finishRecording(error));
    EXPECT_TRUE(recordingReaderClosed()) << error;
}

} // namespace

// A name that holds a newline or an escape sequence cannot forge or hide a
// line of the message, whichever writer refuses it.
TEST_F(RecorderTest, ARefusedNameIsShownOnOneLine) {
    // One name each for the stream, the PNG sequence and the encoded video, as each kind could
    // build its message in its own way.
    for (const char* tail : {"/missing/a\nb.y4m", "/missing/a\x1b[2Jb%05d.png", "/missing/a\nb.mp4"}) {
        std::string error;
        EXPECT_FALSE(startRecording({dir + tail, "", {}}, error)) << tail;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(error.find('\x1b'), std::string::npos) << error;
        // The name now stands in quotation marks, while a name without such characters is shown
        // bare, as NamesTheFileAndLeavesNothing expects.
        EXPECT_NE(error.find("cannot record to \""), std::string::npos) << error;
    }
}

TEST(StreamAddress, OnlyTheStreamedSchemesAreAddresses) {
    struct Case {
        const char* path;
        bool stream;
    };
    const Case cases[] = {
        {"udp://127.0.0.1:5000", true},
        {"rtp://239.0.0.1:5004", true},
        {"srt://host:9000?mode=caller", true},
        {"rtmp://live.example/app/key", true},
        {"icecast://source:pw@host:8000/live", true},
        {"UDP://127.0.0.1:5000", true},
        {"udp://", false},
        {"http://host/video.mp4", false},
        {"ftp://host/x.mp4", false},
        {"file://x.mp4", false},
        {"udp:/x.mp4", false},
        {"videos/udp://x.mp4", false},
        {"song.mp4", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isStreamAddress(c.path), c.stream) << c.path;
}

TEST(StreamAddress, MessagesShowNoSecretOfTheAddress) {
    const std::pair<const char*, const char*> cases[] = {
        {"udp://127.0.0.1:5000?pkt_size=1316", "udp://127.0.0.1:5000?pkt_size=1316"},
        {"rtmp://live.example/app/KEY", "rtmp://live.example/app/***"},
        {"rtmp://live.example/app", "rtmp://live.example/app"},
        {"icecast://source:hackme@host:8000/live.ts", "icecast://source:***@host:8000/live.ts"},
        {"srt://host:9000?mode=caller&passphrase=0123456789ab", "srt://host:9000?mode=caller&passphrase=***"},
        {"srt://host:9000?passphrase=abc&latency=200", "srt://host:9000?passphrase=***&latency=200"},
        {"udp://host:1\n\x1b[2J", "\"udp://host:1\\x0a\\x1b[2J\""},
    };
    for (const auto& [address, shown] : cases) EXPECT_EQ(shownAddress(address), shown) << address;
}
