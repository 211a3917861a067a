// WAV files: the layout from the header, read in slices; frames as floats; the card's own format.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  cardSamplesOfPcm, cardWav, exactPcm, framesAsFloats, isCardWav, memoryReader, monoOfPcm, playable, wavLayout, wavRate,
  wideWav,
} from '../../../web/wav.js';

// A RIFF WAVE file of the chunks given as [id, body bytes, declared size (default: the body's)].
function riff(chunks, declaredRiff) {
  const parts = [];
  for (const [id, body, size = body.length] of chunks) {
    const head = new Uint8Array(8);
    head.set([...id].map((c) => c.charCodeAt(0)));
    new DataView(head.buffer).setUint32(4, size, true);
    parts.push(head, body);
    if (body.length & 1 && size === body.length) parts.push(new Uint8Array(1));
  }
  const total = parts.reduce((n, p) => n + p.length, 4);
  const out = new Uint8Array(8 + total);
  out.set([0x52, 0x49, 0x46, 0x46]);
  new DataView(out.buffer).setUint32(4, declaredRiff ?? total, true);
  out.set([0x57, 0x41, 0x56, 0x45], 8);
  let at = 12;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

function fmt(format, channels, rateHz, bits, subFormat) {
  const b = new Uint8Array(subFormat ? 40 : 16);
  const v = new DataView(b.buffer);
  v.setUint16(0, format, true);
  v.setUint16(2, channels, true);
  v.setUint32(4, rateHz, true);
  v.setUint32(8, (rateHz * channels * bits) / 8, true);
  v.setUint16(12, (channels * bits) / 8, true);
  v.setUint16(14, bits, true);
  if (subFormat) v.setUint16(24, subFormat, true);
  return b;
}

const layoutOf = (bytes) => wavLayout(memoryReader(bytes), bytes.length);

test('the layout of a WAV file from its header', async () => {
  const data = new Uint8Array(12);
  const cases = [
    ['8-bit mono', riff([['fmt ', fmt(1, 1, 8000, 8)], ['data', data]]), { format: 1, channels: 1, rateHz: 8000, bits: 8, dataStart: 44, dataBytes: 12 }],
    ['16-bit stereo after an odd-sized chunk', riff([['LIST', new Uint8Array(3)], ['fmt ', fmt(1, 2, 44100, 16)], ['data', data]]),
      { format: 1, channels: 2, rateHz: 44100, bits: 16, dataStart: 56, dataBytes: 12 }],
    ['extensible 24-bit', riff([['fmt ', fmt(0xfffe, 2, 48000, 24, 1)], ['data', data]]), { format: 1, channels: 2, rateHz: 48000, bits: 24, dataStart: 68, dataBytes: 12 }],
    ['a data chunk that promises more than there is', riff([['fmt ', fmt(1, 1, 8000, 8)], ['data', data, 0xffffffff]]),
      { format: 1, channels: 1, rateHz: 8000, bits: 8, dataStart: 44, dataBytes: 12 }],
    ['data before its format', riff([['data', data], ['fmt ', fmt(1, 1, 8000, 8)]]), null],
    ['no data', riff([['fmt ', fmt(1, 1, 8000, 8)]]), null],
    ['a short fmt chunk', riff([['fmt ', new Uint8Array(8)], ['data', data]]), null],
    ['not RIFF', new TextEncoder().encode('ID3\x03 not a wave file at all'), null],
    ['too short', new Uint8Array(5), null],
  ];
  for (const [what, bytes, layout] of cases) assert.deepEqual(await layoutOf(bytes), layout, what);
});

test('the layout is read in small slices, never the whole file', async () => {
  const bytes = riff([['fmt ', fmt(1, 2, 44100, 16)], ['data', new Uint8Array(1 << 20)]]);
  const asked = [];
  const read = memoryReader(bytes);
  const layout = await wavLayout((at, length) => asked.push(length) && read(at, length), bytes.length);
  assert.equal(layout.dataBytes, 1 << 20);
  assert.ok(Math.max(...asked) <= 40, `slices of ${asked}`);
});

test('what the page plays itself', () => {
  const base = { format: 1, channels: 2, rateHz: 44100, bits: 16 };
  const cases = [
    [base, true], [{ ...base, bits: 8 }, true], [{ ...base, bits: 24 }, true], [{ ...base, bits: 32 }, true],
    [{ ...base, format: 3, bits: 32 }, true], [{ ...base, format: 3, bits: 64 }, false], [{ ...base, bits: 12 }, false],
    [{ ...base, format: 2 }, false], [{ ...base, channels: 0 }, false], [{ ...base, rateHz: 2999 }, false],
    [{ ...base, rateHz: 768001 }, false], [null, false],
  ];
  for (const [layout, yes] of cases) assert.equal(playable(layout), yes, JSON.stringify(layout));
});

test('frames as floats, one array per channel: s / 2^(bits - 1), 8-bit unsigned', () => {
  const le = (...b) => Uint8Array.from(b);
  const cases = [
    [{ format: 1, channels: 1, bits: 8 }, le(0, 128, 255), [[-1, 0, 127 / 128]]],
    [{ format: 1, channels: 2, bits: 16 }, le(0x00, 0x80, 0xff, 0x7f, 1, 0, 0xff, 0xff), [[-1, 1 / 32768], [32767 / 32768, -1 / 32768]]],
    [{ format: 1, channels: 1, bits: 24 }, le(0, 0, 0x80, 0xff, 0xff, 0xff, 1, 0, 0), [[-1, -1 / 8388608, 1 / 8388608]]],
    [{ format: 1, channels: 1, bits: 32 }, le(0, 0, 0, 0x80, 0, 0, 0, 0x40), [[-1, 0.5]]],
    [{ format: 3, channels: 1, bits: 32 }, new Uint8Array(Float32Array.of(0.25, -0.5).buffer), [[0.25, -0.5]]],
    [{ format: 1, channels: 2, bits: 16 }, le(1, 0, 2), [[], []]], // less than a frame
  ];
  for (const [layout, bytes, channels] of cases) {
    assert.deepEqual(framesAsFloats(bytes, layout).map((c) => Array.from(c)), channels, JSON.stringify(layout));
  }
});

test("the card's own format, written and recognised", async () => {
  const card = cardWav(Uint8Array.of(0, 128, 255), 22050);
  assert.equal(isCardWav(card), true);
  assert.equal(wavRate(card), 22050);
  assert.deepEqual(await layoutOf(card), { format: 1, channels: 1, rateHz: 22050, bits: 8, dataStart: 44, dataBytes: 3 });
  assert.deepEqual(Array.from(card.subarray(44)), [0, 128, 255]);
  const cases = [
    [riff([['fmt ', fmt(1, 2, 8000, 8)], ['data', new Uint8Array(4)]]), false, 8000],
    [riff([['fmt ', fmt(1, 1, 8000, 16)], ['data', new Uint8Array(4)]]), false, 8000],
    [riff([['fmt ', fmt(1, 1, 1000, 8)], ['data', new Uint8Array(4)]]), true, 0],
    [new Uint8Array(44), false, 0],
  ];
  for (const [bytes, isCard, rate] of cases) {
    assert.equal(isCardWav(bytes), isCard);
    assert.equal(wavRate(bytes), rate);
  }
});

test('integer PCM as card samples, as the desktop reads it: top 16 bits, the channel mean, the high byte', () => {
  const le = (...b) => Uint8Array.from(b);
  const cases = [
    ['8-bit mono passes through', { bits: 8, channels: 1 }, le(0, 1, 127, 128, 129, 255), [0, 1, 127, 128, 129, 255]],
    ['8-bit stereo, the mean rounded down', { bits: 8, channels: 2 }, le(0, 255, 128, 129, 127, 128, 0, 0), [127, 128, 127, 0]],
    ['16-bit mono at the ends and the byte edges', { bits: 16, channels: 1 },
      le(0x00, 0x80, 0xff, 0x7f, 0xff, 0x3f, 0x00, 0x40, 0xff, 0xff, 0x00, 0x00, 0xff, 0x00), [0, 255, 191, 192, 127, 128, 128]],
    ['16-bit stereo: -1 and 0 mean -1', { bits: 16, channels: 2 }, le(0xff, 0xff, 0, 0, 0xff, 0x7f, 0xff, 0x7f), [127, 255]],
    ['24-bit: the low byte dropped, never rounded up', { bits: 24, channels: 1 },
      le(0xff, 0xff, 0x3f, 0xff, 0xff, 0x7f, 0x00, 0x00, 0x80, 0xff, 0xff, 0xff, 0x80, 0xff, 0x00), [191, 255, 0, 127, 128]],
    ['32-bit: the low two bytes dropped', { bits: 32, channels: 1 }, le(0xff, 0xff, 0xff, 0x3f, 0xff, 0xff, 0xff, 0xff), [191, 127]],
    ['three channels of 24 bits', { bits: 24, channels: 3 }, le(0, 0, 0x80, 0, 0, 0x80, 0, 0, 0x7f), [85]],
    ['less than a frame', { bits: 16, channels: 2 }, le(1, 0, 2), []],
  ];
  for (const [what, layout, bytes, card] of cases) {
    assert.deepEqual(Array.from(cardSamplesOfPcm(bytes, { format: 1, ...layout })), card, what);
  }
});

test('every 16-bit value gives the high byte plus 128, the positive ones ending in 0xFF too', () => {
  const values = Int16Array.from({ length: 65536 }, (_, i) => i - 32768);
  const card = cardSamplesOfPcm(new Uint8Array(values.buffer), { format: 1, bits: 16, channels: 1 });
  const wrong = Array.from(values).filter((s, i) => card[i] !== (s + 32768) >> 8);
  assert.deepEqual(wrong, []);
  assert.equal(card[16383 + 32768], 191);
});

test('the layouts the page converts itself', () => {
  const base = { format: 1, channels: 2, bits: 16 };
  const cases = [
    [base, true], [{ ...base, bits: 8 }, true], [{ ...base, bits: 24 }, true], [{ ...base, bits: 32 }, true],
    [{ ...base, channels: 64 }, true], [{ ...base, channels: 65 }, false], [{ ...base, channels: 0 }, false],
    [{ ...base, format: 3, bits: 32 }, false], [{ ...base, bits: 12 }, false], [null, false],
  ];
  for (const [layout, yes] of cases) assert.equal(exactPcm(layout), yes, JSON.stringify(layout));
});

test('wide samples as a 16-bit mono WAV: its layout, and the samples back as they were', async () => {
  const samples = Int16Array.from([-32768, -1, 0, 1, 16383, 32767]);
  const bytes = wideWav(samples, 22050);
  const layout = await wavLayout(memoryReader(bytes), bytes.length);
  assert.equal(layout.rateHz, 22050);
  assert.equal(layout.channels, 1);
  assert.equal(layout.bits, 16);
  assert.ok(!isCardWav(bytes));
  const data = bytes.subarray(layout.dataStart, layout.dataStart + layout.dataBytes);
  assert.deepEqual(Array.from(monoOfPcm(data, layout)), Array.from(samples));
});
