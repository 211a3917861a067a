// The sound's arithmetic: decoded floats back to 16 bits, the channel mean, the card's sample, the capture period.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { capturePeriod, cardSampleOf, channelMean, int16FromDecoded } from '../../../web/samples.js';
import { noRules, rules } from './rules.mjs';

test('a decoded sample back to 16 bits: exact for s / 32768, clamped at the ends', () => {
  const cases = [
    [0, 0], [1 / 32768, 1], [-1 / 32768, -1], [16383 / 32768, 16383], [-32768 / 32768, -32768],
    [32767 / 32768, 32767], [1, 32767], [1.5, 32767], [-1.5, -32768], [0.49 / 32768, 0], [0.51 / 32768, 1],
  ];
  for (const [x, s] of cases) assert.equal(int16FromDecoded(x), s, String(x));
});

test('the channel mean rounds down (toward minus infinity), not toward zero', () => {
  const cases = [
    // sum, channels, mean
    [5, 1, 5], [-5, 1, -5], [1, 2, 0], [-1, 2, -1], [-3, 2, -2], [3, 2, 1], [0, 2, 0],
    [-65536, 2, -32768], [65534, 2, 32767], [-1, 2, -1], [-2, 3, -1], [-4, 3, -2], [-7, 4, -2],
  ];
  for (const [sum, n, mean] of cases) assert.equal(channelMean(sum, n), mean, `${sum} / ${n}`);
});

test('the card sample is the high byte plus 128', () => {
  const cases = [[0, 128], [-1, 127], [255, 128], [256, 129], [-32768, 0], [32767, 255], [-256, 127], [-257, 126]];
  for (const [mono, card] of cases) assert.equal(cardSampleOf(mono), card, String(mono));
});

test('the capture period: the smallest power of two of at least a hundredth of the rate', () => {
  const cases = [
    [48000, 512], [44100, 512], [96000, 1024], [192000, 2048], [22050, 256], [8000, 128], [12800, 128],
    [12801, 128], [12900, 256], [100, 1], [0, 1], [768000, 8192], [1e9, 32768],
  ];
  for (const [rate, period] of cases) assert.equal(capturePeriod(rate), period, String(rate));
});

test("the page's channel mean, card sample and capture period are the C++ ones", { skip: noRules }, () => {
  for (const [frame, mono, card] of rules.channelMeans) {
    const sum = frame.reduce((a, b) => a + b, 0);
    assert.equal(channelMean(sum, frame.length), mono, `mean of ${frame}`);
    assert.equal(cardSampleOf(channelMean(sum, frame.length)), card, `card sample of ${frame}`);
  }
  for (const [rate, period] of rules.capturePeriods) assert.equal(capturePeriod(rate), period, `period at ${rate}`);
});
