// A file played on the page: a PCM WAV read a slice at a time and queued back to back, a few seconds
// ahead; other formats decoded whole up to the limit; the end of the file told once.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { DECODE_LIMIT, FilePlayer } from '../../../web/player.js';
import { cardWav } from '../../../web/wav.js';

// Just enough of an AudioContext: buffers, sources that remember when they start, a clock the test moves.
class TestAudio {
  constructor() {
    this.currentTime = 0;
    this.sources = [];
    this.decoded = 0;
  }
  createBuffer(channels, length, rate) {
    const data = Array.from({ length: channels }, () => new Float32Array(length));
    return { numberOfChannels: channels, length, sampleRate: rate, duration: length / rate, data,
      copyToChannel: (ch, c) => data[c].set(ch) };
  }
  createBufferSource() {
    const source = { connected: [], connect: (n) => source.connected.push(n), disconnect() {},
      start: (at) => { source.at = at; }, stop: () => { source.stopped = true; } };
    this.sources.push(source);
    return source;
  }
  async decodeAudioData(bytes) {
    ++this.decoded;
    if (new Uint8Array(bytes)[0] !== 0x4f) throw new Error('cannot decode');
    return this.createBuffer(1, 4800, 48000);
  }
  // Time passes: the sources that have ended say so.
  async pass(seconds) {
    this.currentTime += seconds;
    for (const s of this.sources) {
      if (!s.ended && !s.stopped && s.at + s.buffer.duration <= this.currentTime) {
        s.ended = true;
        if (s.onended) s.onended();
      }
    }
    await new Promise((resolve) => setTimeout(resolve, 300)); // the player's next look
  }
}

const OUTPUTS = { speakers: 'speakers', tap: 'tap' };
// The sources that play to the speakers.
const heard = (audio) => audio.sources.filter((s) => s.connected.includes('speakers'));

// A Blob that counts the bytes its slices gave.
function countingBlob(bytes) {
  const blob = new Blob([bytes]);
  const counted = { read: 0, largest: 0 };
  return {
    size: blob.size, counted,
    slice: (a, b) => {
      const part = blob.slice(a, b);
      counted.read += part.size;
      counted.largest = Math.max(counted.largest, part.size);
      return part;
    },
    arrayBuffer: () => blob.arrayBuffer(),
  };
}

// Ten seconds of an 8 kHz card WAV, opened for playing; `ended` counts the ends it told.
async function tenSeconds() {
  const blob = countingBlob(cardWav(new Uint8Array(8000 * 10), 8000));
  const audio = new TestAudio();
  const { player } = await FilePlayer.open(audio, blob, OUTPUTS);
  const told = { ended: 0 };
  player.onended = () => ++told.ended;
  return { blob, audio, player, told };
}

test('a PCM WAV plays a slice at a time, back to back, a few seconds ahead, and ends once', async () => {
  const seconds = 6;
  const samples = Uint8Array.from({ length: 8000 * seconds }, (_, i) => (i * 13) & 255);
  const blob = countingBlob(cardWav(samples, 8000));
  const audio = new TestAudio();
  const { player, error } = await FilePlayer.open(audio, blob, OUTPUTS);
  assert.equal(error, undefined);
  let ended = 0;
  player.onended = () => ++ended;
  player.start();
  await audio.pass(0);
  assert.ok(blob.counted.read < samples.length / 2, `read ahead: ${blob.counted.read} bytes`);
  for (let t = 0; t < seconds + 1; ++t) await audio.pass(1);
  const speakers = heard(audio);
  const starts = speakers.map((s) => s.at);
  const ends = speakers.map((s) => s.at + s.buffer.duration);
  assert.deepEqual(starts.slice(1), ends.slice(0, -1), 'each slice starts where the one before ends');
  assert.equal(speakers.reduce((n, s) => n + s.buffer.length, 0), samples.length);
  const taps = audio.sources.filter((s) => s.connected.join() === 'tap');
  assert.ok(speakers.every((s) => s.connected.join() === 'speakers') && taps.length === speakers.length);
  assert.deepEqual(taps.map((s) => s.at), starts, "the tap's slices start with the speakers'");
  assert.ok(blob.counted.largest <= 8000, `slices of at most a second: ${blob.counted.largest}`);
  assert.equal(audio.decoded, 0, 'the browser decoded nothing');
  assert.equal(ended, 1);
  assert.equal(speakers[3].buffer.data[0][0], ((3 * 8000 * 13) & 255) / 128 - 1);
});

test('stopped, it reads and schedules no more and says nothing of an end', async () => {
  const { blob, audio, player, told } = await tenSeconds();
  player.start();
  await audio.pass(0);
  player.stop();
  const read = blob.counted.read;
  for (let t = 0; t < 12; ++t) await audio.pass(1);
  assert.equal(blob.counted.read, read);
  assert.ok(audio.sources.every((s) => s.stopped));
  assert.equal(told.ended, 0);
});

test('other formats: decoded whole up to the limit, refused above it, or not a sound', async () => {
  const cases = [
    ['a small file the browser decodes', new Uint8Array(1000).fill(0x4f), 1000, '', 1],
    ['one it cannot', new Uint8Array(1000), 1000, 'not a sound this browser can decode', 1],
    ['one over the limit', new Uint8Array(16).fill(0x4f), DECODE_LIMIT + 1, 'too large: over 64 MiB', 0],
  ];
  for (const [what, bytes, size, words, decoded] of cases) {
    const audio = new TestAudio();
    const blob = { ...countingBlob(bytes), size };
    const { player, error } = await FilePlayer.open(audio, blob, OUTPUTS);
    assert.equal(error === undefined ? '' : error.slice(0, words.length), words, what);
    assert.equal(Boolean(player), words === '', what);
    assert.equal(audio.decoded, decoded, what);
  }
});

test('a file whose slices cannot be read any more ends there', async () => {
  const { blob, audio, player, told } = await tenSeconds();
  blob.slice = () => ({ arrayBuffer: () => Promise.reject(new Error('NotReadableError')) });
  player.start();
  await audio.pass(0);
  assert.equal(told.ended, 1);
});

test('a looping player starts again at the end, back to back, and never ends', async () => {
  const cases = [
    ['a WAV of whole frames', cardWav(Uint8Array.from({ length: 8000 * 3 }, (_, i) => i & 255), 8000), 8000 * 3],
    ['a WAV ending in a part frame', (() => {
      const b = cardWav(new Uint8Array(8000 * 3 + 1), 8000);
      b[22] = 2; // two channels of 8 bits: 12000 frames and half of one
      new DataView(b.buffer).setUint32(24, 4000, true);
      return b;
    })(), 12000],
  ];
  for (const [what, bytes, length] of cases) {
    const audio = new TestAudio();
    const { player } = await FilePlayer.open(audio, countingBlob(bytes), OUTPUTS, true);
    let ended = 0;
    player.onended = () => ++ended;
    player.start();
    for (let t = 0; t < 14; ++t) await audio.pass(1);
    const starts = heard(audio).map((s) => s.at);
    const ends = heard(audio).map((s) => s.at + s.buffer.duration);
    assert.deepEqual(starts.slice(1), ends.slice(0, -1), `${what}: back to back`);
    assert.ok(ends.at(-1) >= 14, `${what}: still scheduled after 14 s (until ${ends.at(-1)})`);
    assert.equal(ended, 0, `${what}: never ended`);
    const played = heard(audio).reduce((n, s) => n + s.buffer.length, 0);
    assert.ok(played > 3 * length, `${what}: ${played} samples over and over`);
    player.stop();
  }
});

test('a looping decoded sound loops its one source', async () => {
  const audio = new TestAudio();
  const { player } = await FilePlayer.open(audio, countingBlob(new Uint8Array(1000).fill(0x4f)), OUTPUTS, true);
  player.start();
  assert.equal(audio.sources.length, 1);
  assert.equal(audio.sources[0].loop, true);
  player.stop();
});

test("the tap hears integer PCM as the desktop's mono 16-bit samples; the speakers, the file", async () => {
  const wav = (channels, bits, samples) => {
    const head = cardWav(new Uint8Array(samples.length * (bits / 8)), 8000);
    const v = new DataView(head.buffer);
    v.setUint16(22, channels, true);
    v.setUint16(34, bits, true);
    const width = bits / 8;
    samples.forEach((s, i) => {
      for (let b = 0; b < width; ++b) v.setUint8(44 + width * i + b, (s >> (8 * b)) & 255);
    });
    return head;
  };
  const cases = [
    // channels, bits, interleaved samples, the tap's 16-bit samples, the speakers' first channel
    ['16-bit mono near full scale', 1, 16, [16383, 32767, -32768, 16639], [16383, 32767, -32768, 16639],
      [16383 / 32768, 32767 / 32768, -1, 16639 / 32768]],
    ['16-bit stereo, the mean rounded down', 2, 16, [32767, 32766, -1, 0], [32766, -1], [32767 / 32768, -1 / 32768]],
    ['24-bit mono: the low byte dropped', 1, 24, [0x3fffff, -1], [16383, -1], [0x3fffff / 8388608, -1 / 8388608]],
    ['8-bit stereo', 2, 8, [255, 0, 129, 128], [-128, 128], [127 / 128, 1 / 128]],
  ];
  for (const [what, channels, bits, samples, tap, speakers] of cases) {
    const audio = new TestAudio();
    const { player } = await FilePlayer.open(audio, countingBlob(wav(channels, bits, samples)), OUTPUTS);
    player.start();
    await audio.pass(0);
    const [toTap] = audio.sources.filter((s) => s.connected.join() === 'tap');
    assert.deepEqual(Array.from(toTap.buffer.data[0], (x) => x * 32768), tap, what);
    assert.equal(toTap.buffer.numberOfChannels, 1, what);
    assert.deepEqual(Array.from(heard(audio)[0].buffer.data[0]), speakers, what);
    player.stop();
  }
});
