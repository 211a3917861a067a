// The card's sample from a frame of 16-bit samples: the channels' mean rounded
// down (toward minus infinity, so a hair below silence reads 127), then its
// high byte plus 128.
#include "platform/machine/card_sample.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct FrameCase {
    std::vector<int16_t> frame; // one sample per channel
    int16_t mono;
    uint8_t card;
};

class CardSampleTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(CardSampleTest, TheMeanRoundedDownThenTheHighBytePlus128) {
    const FrameCase& c = GetParam();
    const int channels = static_cast<int>(c.frame.size());
    EXPECT_EQ(monoFromFrame(c.frame.data(), channels), c.mono);
    EXPECT_EQ(cardSampleFromFrame(c.frame.data(), channels), c.card);
}

INSTANTIATE_TEST_SUITE_P(Frames, CardSampleTest,
                         ::testing::Values(
                             // Mono: the high byte of the sample, shifted up by 128.
                             FrameCase{{0}, 0, 128}, FrameCase{{-1}, -1, 127}, FrameCase{{255}, 255, 128},
                             FrameCase{{256}, 256, 129}, FrameCase{{-256}, -256, 127}, FrameCase{{-257}, -257, 126},
                             FrameCase{{32767}, 32767, 255}, FrameCase{{-32768}, -32768, 0},
                             // Stereo: a mean of -0.5 is -1, not 0, so (-1, 0) reads 127.
                             FrameCase{{-1, 0}, -1, 127}, FrameCase{{0, -1}, -1, 127}, FrameCase{{1, 0}, 0, 128},
                             FrameCase{{-513, 0}, -257, 126}, FrameCase{{-512, 0}, -256, 127},
                             FrameCase{{32767, -32768}, -1, 127}, FrameCase{{32767, 32767}, 32767, 255},
                             FrameCase{{-32768, -32768}, -32768, 0},
                             // More channels: the same rule.
                             FrameCase{{-1, 0, 0}, -1, 127},
                             FrameCase{{-32768, -32768, -32768, -32768, -32768, -32768}, -32768, 0}));

} // namespace
