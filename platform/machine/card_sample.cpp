// The card's sample and the capture period.
#include "platform/machine/card_sample.h"

int16_t monoFromFrame(const int16_t* frame, int channels) {
    int32_t sum = 0;
    for (int c = 0; c < channels; ++c) sum += frame[c];
    // Floor division keeps the mean symmetric around silence.
    return static_cast<int16_t>(sum >= 0 ? sum / channels : -((-sum + channels - 1) / channels));
}

uint8_t cardSampleFromFrame(const int16_t* frame, int channels) {
    return static_cast<uint8_t>((monoFromFrame(frame, channels) + 32768) >> 8);
}

uint32_t capturePeriodSamples(uint32_t rateHz) {
    uint32_t want = rateHz / 100 > 1 ? rateHz / 100 : 1;
    uint32_t samples = 1;
    while (samples < want && samples < 32768) samples <<= 1;
    return samples;
}
