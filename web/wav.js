// WAV files in the page: the layout of a PCM file read from its header alone
// (so a file of any size is read a slice at a time), its frames as the
// browser's floats, and the card's own format (8-bit unsigned mono) that the
// program reads whole.
import { cardSampleOf, channelMean, int16FromDecoded } from './samples.js';

const textEncoder = new TextEncoder();

const tagAt = (bytes, at) => String.fromCharCode(...bytes.subarray(at, at + 4));
const viewOf = (bytes) => new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);

const FORMAT_PCM = 1;
const FORMAT_FLOAT = 3;
const FORMAT_EXTENSIBLE = 0xfffe;

// The fmt chunk's body: its format (an extensible one by its sub-format), channels, rate and bits.
function formatOf(body) {
  const v = viewOf(body);
  let format = v.getUint16(0, true);
  if (format === FORMAT_EXTENSIBLE && body.length >= 26) format = v.getUint16(24, true);
  return { format, channels: v.getUint16(2, true), rateHz: v.getUint32(4, true), bits: v.getUint16(14, true) };
}

// A RIFF WAVE file's layout, read through `read(offset, length)` (which gives
// a Uint8Array, shorter at the end) from a file of `size` bytes: { format,
// channels, rateHz, bits, dataStart, dataBytes } or null when it is not one.
// A data chunk that promises more than the file holds has what is there.
export async function wavLayout(read, size) {
  const head = await read(0, 12);
  if (head.length < 12 || tagAt(head, 0) !== 'RIFF' || tagAt(head, 8) !== 'WAVE') return null;
  let fmt = null;
  for (let at = 12; at + 8 <= size; ) {
    const chunk = await read(at, 8);
    if (chunk.length < 8) break;
    const id = tagAt(chunk, 0);
    const length = viewOf(chunk).getUint32(4, true);
    const body = at + 8;
    if (id === 'fmt ' && length >= 16) {
      const b = await read(body, Math.min(length, 40));
      if (b.length >= 16) fmt = formatOf(b);
    } else if (id === 'data' && fmt) {
      return { ...fmt, dataStart: body, dataBytes: Math.min(length, size - body) };
    }
    at = body + length + (length & 1);
  }
  return null;
}

// Reads slices of bytes held in memory, as wavLayout asks.
export const memoryReader = (bytes) => async (at, length) => bytes.subarray(at, at + length);

// Whether the page plays a file of this layout itself, a slice at a time:
// integer PCM of 8 to 32 bits or 32-bit floats, any channels, at a rate the
// browser can run at.
export function playable(layout) {
  if (!layout || layout.channels < 1 || layout.channels > 32) return false;
  if (layout.rateHz < 3000 || layout.rateHz > 768000) return false;
  if (layout.format === FORMAT_FLOAT) return layout.bits === 32;
  return layout.format === FORMAT_PCM && [8, 16, 24, 32].includes(layout.bits);
}

// One sample of a PCM frame as the browser's float: 8-bit is unsigned, the
// rest signed little-endian, each s / 2^(bits - 1).
function sampleReader(layout, v) {
  switch (layout.format === FORMAT_FLOAT ? 0 : layout.bits) {
    case 0: return (at) => v.getFloat32(at, true);
    case 8: return (at) => (v.getUint8(at) - 128) / 128;
    case 16: return (at) => v.getInt16(at, true) / 32768;
    case 24: return (at) => ((v.getUint8(at + 2) << 24) | (v.getUint8(at + 1) << 16) | (v.getUint8(at) << 8)) / 2147483648;
    default: return (at) => v.getInt32(at, true) / 2147483648;
  }
}

// Whether the page turns a file of this layout into card samples itself, as
// the desktop's reader does: integer PCM of 8, 16, 24 or 32 bits, 1 to 64 channels.
export function exactPcm(layout) {
  return !!layout && layout.format === FORMAT_PCM && [8, 16, 24, 32].includes(layout.bits) && layout.channels >= 1 && layout.channels <= 64;
}

// One sample of an integer PCM frame as the desktop's 16-bit value: 8-bit
// unsigned moved to signed and up a byte, wider samples their top 16 bits
// (the low bytes dropped, not rounded).
function int16Reader(bits, v) {
  switch (bits) {
    case 8: return (at) => (v.getUint8(at) - 128) << 8;
    case 16: return (at) => v.getInt16(at, true);
    case 24: return (at) => v.getInt16(at + 1, true);
    default: return (at) => v.getInt16(at + 2, true);
  }
}

// Whole frames of integer PCM bytes as the desktop's mono 16-bit samples:
// each frame's channels as 16-bit values, mixed to their mean.
export function monoOfPcm(bytes, layout) {
  const width = layout.bits / 8;
  const frameBytes = width * layout.channels;
  const frames = Math.floor(bytes.length / frameBytes);
  const sample = int16Reader(layout.bits, viewOf(bytes));
  const out = new Int16Array(frames);
  for (let i = 0, at = 0; i < frames; ++i, at += frameBytes) {
    let sum = 0;
    for (let c = 0; c < layout.channels; ++c) sum += sample(at + c * width);
    out[i] = channelMean(sum, layout.channels);
  }
  return out;
}

// Whole frames of integer PCM bytes as card samples: the mono sample's high
// byte plus 128 (so 8-bit unsigned mono passes through unchanged).
export const cardSamplesOfPcm = (bytes, layout) => Uint8Array.from(monoOfPcm(bytes, layout), cardSampleOf);

// Whole frames of PCM bytes as one Float32Array per channel.
export function framesAsFloats(bytes, layout) {
  const width = layout.bits / 8;
  const frameBytes = width * layout.channels;
  const frames = Math.floor(bytes.length / frameBytes);
  const sample = sampleReader(layout, viewOf(bytes));
  const out = [];
  for (let c = 0; c < layout.channels; ++c) {
    const ch = new Float32Array(frames);
    for (let i = 0, at = c * width; i < frames; ++i, at += frameBytes) ch[i] = sample(at);
    out.push(ch);
  }
  return out;
}

// An 8-bit unsigned mono PCM WAV file (the card's own)?
export function isCardWav(bytes) {
  if (bytes.length < 12) return false;
  if (tagAt(bytes, 0) !== 'RIFF' || tagAt(bytes, 8) !== 'WAVE') return false;
  const v = viewOf(bytes);
  for (let at = 12; at + 8 <= bytes.length; ) {
    const size = v.getUint32(at + 4, true);
    if (tagAt(bytes, at) === 'fmt ' && at + 24 <= bytes.length) {
      return v.getUint16(at + 8, true) === 1 && v.getUint16(at + 10, true) === 1 && v.getUint16(at + 22, true) === 8;
    }
    at += 8 + size + (size & 1);
  }
  return false;
}

// The sample rate in a WAV file's header (0 when it is none the browser can run at).
export function wavRate(bytes) {
  if (bytes.length < 12) return 0;
  if (tagAt(bytes, 0) !== 'RIFF' || tagAt(bytes, 8) !== 'WAVE') return 0;
  const v = viewOf(bytes);
  for (let at = 12; at + 8 <= bytes.length; ) {
    const size = v.getUint32(at + 4, true);
    if (tagAt(bytes, at) === 'fmt ' && at + 16 <= bytes.length) {
      const rate = v.getUint32(at + 12, true);
      return rate >= 3000 && rate <= 768000 ? rate : 0;
    }
    at += 8 + size + (size & 1);
  }
  return 0;
}

// Card samples (0..255) as an 8-bit unsigned mono WAV file.
export const cardWav = (samples, rateHz) => monoWav(samples, rateHz, 8);

// Wide samples (the desktop's mono 16-bit values) as a 16-bit mono WAV file:
// the program's level stage sees their detail below the card's 8 bits.
export const wideWav = (samples, rateHz) => monoWav(samples, rateHz, 16);

function monoWav(samples, rateHz, bits) {
  const dataBytes = samples.length * (bits / 8);
  const out = new Uint8Array(44 + dataBytes);
  const v = new DataView(out.buffer);
  out.set(textEncoder.encode('RIFF'), 0);
  v.setUint32(4, 36 + dataBytes, true);
  out.set(textEncoder.encode('WAVEfmt '), 8);
  v.setUint32(16, 16, true);
  v.setUint16(20, 1, true);
  v.setUint16(22, 1, true);
  v.setUint32(24, rateHz, true);
  v.setUint32(28, rateHz * (bits / 8), true);
  v.setUint16(32, bits / 8, true);
  v.setUint16(34, bits, true);
  out.set(textEncoder.encode('data'), 36);
  v.setUint32(40, dataBytes, true);
  if (bits === 8) out.set(samples, 44);
  else for (let i = 0; i < samples.length; ++i) v.setInt16(44 + 2 * i, samples[i], true);
  return out;
}

// A decoded AudioBuffer as card samples: channels mixed to their mean, as the
// desktop's reader mixes a file's 16-bit frames.
export function cardSamplesOf(buffer) {
  const channels = [];
  for (let c = 0; c < buffer.numberOfChannels; ++c) channels.push(buffer.getChannelData(c));
  const out = new Uint8Array(buffer.length);
  for (let i = 0; i < buffer.length; ++i) {
    let sum = 0;
    for (const ch of channels) sum += int16FromDecoded(ch[i]);
    out[i] = cardSampleOf(channelMean(sum, channels.length));
  }
  return out;
}
