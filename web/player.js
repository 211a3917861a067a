// A sound file played on the page, into the speakers and the program's input.
// A PCM WAV file of any size is read a slice at a time (File.slice), a few
// seconds ahead of what is heard, so no copy of the whole file is needed;
// other formats must be decoded whole by the browser, up to DECODE_LIMIT.
// A looping player (the demo's) starts again at the end, and never ends.
// The program's tap hears an integer PCM file as the desktop reads it: each
// slice's mono 16-bit samples s as s / 32768 (exact in a float), played in
// step with what the speakers get; other sounds reach it as the speakers'.
import { exactPcm, framesAsFloats, monoOfPcm, playable, wavLayout } from './wav.js';

export const DECODE_LIMIT = 64 * 1024 * 1024;
const SLICE_SECONDS = 1;
const AHEAD_SECONDS = 2;
const PUMP_MS = 250;

const MIB = 1024 * 1024;

// Reads a slice of a Blob (a visitor's File, or bytes fetched) as bytes.
export const blobReader = (blob) => async (at, length) => new Uint8Array(await blob.slice(at, at + length).arrayBuffer());

export class FilePlayer {
  // Opens `blob` for playing into `speakers` and the program's `tap` (audio
  // nodes); { player } or { error } (the reason, in words).
  static async open(audio, blob, { speakers, tap }, loop = false) {
    const outputs = { speakers, tap };
    const layout = await wavLayout(blobReader(blob), blob.size);
    if (playable(layout)) return { player: new FilePlayer(audio, outputs, { blob, layout, loop }) };
    if (blob.size > DECODE_LIMIT) {
      return { error: `too large: over ${DECODE_LIMIT / MIB} MiB, the most this page decodes whole (a PCM WAV file of any size plays)` };
    }
    let buffer;
    try {
      buffer = await audio.decodeAudioData(await blob.arrayBuffer());
    } catch (e) {
      return { error: 'not a sound this browser can decode' };
    }
    return { player: new FilePlayer(audio, outputs, { buffer, loop }) };
  }

  constructor(audio, outputs, { blob = null, layout = null, buffer = null, loop = false }) {
    this.audio = audio;
    this.outputs = outputs;
    this.blob = blob;
    this.layout = layout;
    this.buffer = buffer;
    // Looping needs at least one whole frame, or it would read nothing for ever.
    this.loop = loop && (buffer ? buffer.length > 0 : layout.dataBytes >= (layout.bits / 8) * layout.channels);
    this.sources = new Set();
    this.next = 0; // the byte of the data chunk to read next
    this.until = 0; // the context's time the scheduled sound ends at
    this.timer = null;
    this.stopped = false;
    this.onended = null;
  }

  // Plays from now on.
  start() {
    this.until = this.audio.currentTime;
    if (this.buffer) this.scheduleSlice(this.buffer, null, true);
    else this.keepUp();
  }

  // A slice that cannot be read (the file went away) ends the file there.
  keepUp() {
    this.timer = null;
    this.pump().catch(() => {
      if (!this.stopped && this.onended) this.onended();
    });
  }

  // Starts one buffer at the end of what is scheduled; the last one's end is the file's.
  schedule(buffer, last, nodes = [this.outputs.speakers, this.outputs.tap]) {
    const source = this.audio.createBufferSource();
    source.buffer = buffer;
    source.loop = this.loop && buffer === this.buffer;
    for (const node of nodes) source.connect(node);
    source.onended = () => {
      this.sources.delete(source);
      source.disconnect();
      if (last && !this.stopped && this.onended) this.onended();
    };
    source.start(this.until);
    this.sources.add(source);
  }

  // Queues one slice: to the speakers as it is, and to the tap as the
  // desktop's mono samples when the player has those, both at one time.
  scheduleSlice(buffer, mono, last) {
    // Behind (the first slice, or a slow read): from now, never overlapping what played.
    if (this.until < this.audio.currentTime) this.until = this.audio.currentTime + 0.02;
    if (!mono) {
      this.schedule(buffer, last);
    } else {
      const exact = this.audio.createBuffer(1, mono.length, buffer.sampleRate);
      exact.copyToChannel(Float32Array.from(mono, (s) => s / 32768), 0);
      this.schedule(buffer, last, [this.outputs.speakers]);
      this.schedule(exact, false, [this.outputs.tap]);
    }
    this.until += buffer.duration;
  }

  // Reads and queues slices until AHEAD_SECONDS are scheduled, then looks again soon.
  async pump() {
    const { layout } = this;
    const frameBytes = (layout.bits / 8) * layout.channels;
    const sliceBytes = frameBytes * Math.max(1, Math.round(layout.rateHz * SLICE_SECONDS));
    while (!this.stopped && this.next < layout.dataBytes && this.until - this.audio.currentTime < AHEAD_SECONDS) {
      const length = Math.min(sliceBytes, layout.dataBytes - this.next);
      const at = layout.dataStart + this.next;
      const bytes = new Uint8Array(await this.blob.slice(at, at + length).arrayBuffer());
      if (this.stopped) return;
      this.next += length;
      const channels = framesAsFloats(bytes, layout);
      if (this.loop && this.next >= layout.dataBytes) this.next = 0;
      const last = !this.loop && (this.next >= layout.dataBytes || channels[0].length === 0);
      if (channels[0].length === 0) {
        if (this.loop) continue; // a part frame at the end: on from the start
        if (this.onended) this.onended();
        return;
      }
      const buffer = this.audio.createBuffer(layout.channels, channels[0].length, layout.rateHz);
      channels.forEach((ch, c) => buffer.copyToChannel(ch, c));
      this.scheduleSlice(buffer, exactPcm(layout) ? monoOfPcm(bytes, layout) : null, last);
    }
    if (!this.stopped && this.next < layout.dataBytes) this.timer = setTimeout(() => this.keepUp(), PUMP_MS);
  }

  stop() {
    this.stopped = true;
    if (this.timer !== null) clearTimeout(this.timer);
    for (const source of this.sources) {
      source.onended = null;
      try {
        source.stop();
      } catch (e) {
        // Not started yet: nothing to stop.
      }
      source.disconnect();
    }
    this.sources.clear();
  }
}
