// kaleidoscope in a page: runs the program (kaleidoscope.wasm) on the browser
// machine. The program's waits suspend it (binaryen's Asyncify) and return to
// the event loop; the page resumes it when the wait is over.
//
// The first half is the machine's plumbing and works anywhere WebAssembly
// does (the tests also run it under Node); the second half is the page.

const ASYNC_BUFFER_BYTES = 32768;

// WASI errno values and file types that the program's C library asks about.
const ERRNO_SUCCESS = 0;
const ERRNO_BADF = 8;
const ERRNO_INVAL = 28;
const ERRNO_NOENT = 44;
const ERRNO_NOSYS = 52;
const FILETYPE_CHARACTER_DEVICE = 2;
const FILETYPE_DIRECTORY = 3;
const FILETYPE_REGULAR_FILE = 4;
const PREOPEN_FD = 3;

class ProgramExit {
  constructor(status) {
    this.status = status;
  }
}

const textEncoder = new TextEncoder();
const textDecoder = new TextDecoder();

// One run of the program. `files` (name -> Uint8Array) are its current
// directory; `page` takes its output lines and its frames.
export class ProgramRun {
  constructor(module, { args = [], env = {}, files = new Map(), page = {} } = {}) {
    this.module = module;
    this.args = ['kaleidoscope', ...args];
    this.env = Object.entries(env).map(([k, v]) => `${k}=${v}`);
    this.files = files;
    this.page = page;
    this.fds = new Map();
    this.nextFd = PREOPEN_FD + 1;
    this.lineBuffers = { 1: '', 2: '' };
    this.pending = null;
    this.rewinding = false;
    this.wake = null; // resolves the wait in progress
    this.waitingFor = '';
    this.clockOrigin = performance.now();
    this.finished = false;
  }

  memory() {
    return this.instance.exports.memory.buffer;
  }

  view() {
    return new DataView(this.memory());
  }

  bytes(ptr, len) {
    return new Uint8Array(this.memory(), ptr, len);
  }

  string(ptr, len) {
    return textDecoder.decode(this.bytes(ptr, len));
  }

  // ---- WASI: the C library's view of the page.

  wasiImports() {
    const run = this;
    const putStrings = (list, arrayPtr, bufPtr) => {
      const v = run.view();
      let at = bufPtr;
      list.forEach((s, i) => {
        const b = textEncoder.encode(s + '\0');
        run.bytes(at, b.length).set(b);
        v.setUint32(arrayPtr + 4 * i, at, true);
        at += b.length;
      });
      return ERRNO_SUCCESS;
    };
    const sizes = (list, countPtr, sizePtr) => {
      const v = run.view();
      v.setUint32(countPtr, list.length, true);
      v.setUint32(sizePtr, list.reduce((n, s) => n + textEncoder.encode(s).length + 1, 0), true);
      return ERRNO_SUCCESS;
    };
    const lookup = (dirFd, ptr, len) => {
      if (dirFd !== PREOPEN_FD) return null;
      const name = run.string(ptr, len).replace(/^(\.\/|\/)+/, '');
      return run.files.has(name) ? run.files.get(name) : null;
    };
    const fileStat = (out, type, size) => {
      const v = run.view();
      for (let i = 0; i < 64; i += 8) v.setBigUint64(out + i, 0n, true);
      v.setUint8(out + 16, type);
      v.setBigUint64(out + 24, 1n, true);
      v.setBigUint64(out + 32, BigInt(size), true);
      return ERRNO_SUCCESS;
    };
    const iovecs = (ptr, count, each) => {
      const v = run.view();
      let total = 0;
      for (let i = 0; i < count; ++i) {
        const base = v.getUint32(ptr + 8 * i, true);
        const len = v.getUint32(ptr + 8 * i + 4, true);
        const done = each(base, len);
        total += done;
        if (done < len) break;
      }
      return total;
    };
    return {
      args_sizes_get: (c, s) => sizes(run.args, c, s),
      args_get: (a, b) => putStrings(run.args, a, b),
      environ_sizes_get: (c, s) => sizes(run.env, c, s),
      environ_get: (a, b) => putStrings(run.env, a, b),
      fd_prestat_get: (fd, ptr) => {
        if (fd !== PREOPEN_FD) return ERRNO_BADF;
        const v = run.view();
        v.setUint8(ptr, 0);
        v.setUint32(ptr + 4, 1, true);
        return ERRNO_SUCCESS;
      },
      fd_prestat_dir_name: (fd, ptr, len) => {
        if (fd !== PREOPEN_FD) return ERRNO_BADF;
        if (len >= 1) run.bytes(ptr, 1).set([0x2f]); // "/"
        return ERRNO_SUCCESS;
      },
      fd_fdstat_get: (fd, ptr) => {
        const v = run.view();
        let type = FILETYPE_CHARACTER_DEVICE;
        if (fd === PREOPEN_FD) type = FILETYPE_DIRECTORY;
        else if (run.fds.has(fd)) type = FILETYPE_REGULAR_FILE;
        else if (fd > 2) return ERRNO_BADF;
        v.setUint8(ptr, type);
        v.setUint16(ptr + 2, 0, true);
        v.setBigUint64(ptr + 8, 0xffffffffn, true);
        v.setBigUint64(ptr + 16, 0xffffffffn, true);
        return ERRNO_SUCCESS;
      },
      fd_fdstat_set_flags: () => ERRNO_SUCCESS,
      path_filestat_get: (fd, flags, ptr, len, out) => {
        const file = lookup(fd, ptr, len);
        if (!file) return ERRNO_NOENT;
        return fileStat(out, FILETYPE_REGULAR_FILE, file.length);
      },
      fd_filestat_get: (fd, out) => {
        if (run.fds.has(fd)) return fileStat(out, FILETYPE_REGULAR_FILE, run.fds.get(fd).data.length);
        if (fd === PREOPEN_FD) return fileStat(out, FILETYPE_DIRECTORY, 0);
        if (fd <= 2) return fileStat(out, FILETYPE_CHARACTER_DEVICE, 0);
        return ERRNO_BADF;
      },
      path_open: (dirFd, dirFlags, ptr, len, oflags, rightsBase, rightsInheriting, fdFlags, fdOut) => {
        const file = lookup(dirFd, ptr, len);
        if (!file) return ERRNO_NOENT;
        const fd = run.nextFd++;
        run.fds.set(fd, { data: file, pos: 0 });
        run.view().setUint32(fdOut, fd, true);
        return ERRNO_SUCCESS;
      },
      fd_read: (fd, iovs, count, nreadPtr) => {
        const f = run.fds.get(fd);
        if (!f) return ERRNO_BADF;
        const n = iovecs(iovs, count, (base, len) => {
          const take = Math.min(len, f.data.length - f.pos);
          run.bytes(base, take).set(f.data.subarray(f.pos, f.pos + take));
          f.pos += take;
          return take;
        });
        run.view().setUint32(nreadPtr, n, true);
        return ERRNO_SUCCESS;
      },
      fd_seek: (fd, offset, whence, outPtr) => {
        const f = run.fds.get(fd);
        if (!f) return ERRNO_BADF;
        const base = whence === 0 ? 0 : whence === 1 ? f.pos : f.data.length;
        const target = base + Number(offset);
        if (target < 0) return ERRNO_INVAL;
        f.pos = target;
        run.view().setBigUint64(outPtr, BigInt(target), true);
        return ERRNO_SUCCESS;
      },
      fd_write: (fd, iovs, count, nwrittenPtr) => {
        if (fd !== 1 && fd !== 2) return ERRNO_BADF;
        const n = iovecs(iovs, count, (base, len) => {
          run.output(fd, run.string(base, len));
          return len;
        });
        run.view().setUint32(nwrittenPtr, n, true);
        return ERRNO_SUCCESS;
      },
      fd_close: (fd) => (run.fds.delete(fd) ? ERRNO_SUCCESS : ERRNO_BADF),
      proc_exit: (status) => {
        throw new ProgramExit(status);
      },
    };
  }

  output(fd, text) {
    const lines = (this.lineBuffers[fd] + text).split('\n');
    this.lineBuffers[fd] = lines.pop();
    for (const line of lines) if (this.page.line) this.page.line(line, fd);
  }

  // ---- The page machine's imports (platform/web/web_page.h).

  suspending(start) {
    // Called again with the same arguments while the program is rewound: the
    // wait is over then.
    return (...args) => {
      if (this.rewinding) {
        this.instance.exports.asyncify_stop_rewind();
        this.rewinding = false;
        return;
      }
      const promise = start(...args);
      if (!promise) return;
      this.pending = promise;
      const v = this.view();
      v.setUint32(this.asyncBuffer, this.asyncBuffer + 8, true);
      v.setUint32(this.asyncBuffer + 4, this.asyncBuffer + ASYNC_BUFFER_BYTES, true);
      this.instance.exports.asyncify_start_unwind(this.asyncBuffer);
    };
  }

  waitFor(what, ms) {
    return new Promise((resolve) => {
      let timer = null;
      const done = () => {
        if (timer !== null) clearTimeout(timer);
        this.wake = null;
        this.waitingFor = '';
        resolve();
      };
      this.wake = done;
      this.waitingFor = what;
      if (ms !== undefined) timer = setTimeout(done, Math.max(0, ms - this.nowMs()));
    });
  }

  nowMs() {
    return performance.now() - this.clockOrigin;
  }

  pageImports() {
    return {
      now_ms: () => this.nowMs(),
      sleep_until: this.suspending((ms) => (ms > this.nowMs() ? this.waitFor('time', ms) : null)),
      wait_key: this.suspending(() => this.waitFor('key')),
      wait_audio: this.suspending((ms) => (ms > this.nowMs() ? this.waitFor('audio', ms) : null)),
      yield: this.suspending(() => new Promise((resolve) => setTimeout(resolve, 0))),
      present: () => this.present(),
    };
  }

  present() {
    if (this.page.frame) this.page.frame(this.instance.exports.kaleido_frame_rgba(), this);
  }

  // ---- Running.

  async start() {
    const imports = { wasi_snapshot_preview1: this.wasiImports(), page: this.pageImports() };
    // Whatever else the C library might ask for is not there.
    for (const imp of WebAssembly.Module.imports(this.module)) {
      if (!imports[imp.module]) imports[imp.module] = {};
      if (!imports[imp.module][imp.name]) imports[imp.module][imp.name] = () => ERRNO_NOSYS;
    }
    this.instance = await WebAssembly.instantiate(this.module, imports);
    const ex = this.instance.exports;
    this.asyncBuffer = ex.kaleido_async_buffer();
    ex._initialize();
    this.clockOrigin = performance.now();
    let status = 0;
    for (;;) {
      try {
        ex.kaleido_main();
      } catch (e) {
        if (!(e instanceof ProgramExit)) throw e;
        status = e.status;
        break;
      }
      if (!this.pending) break;
      ex.asyncify_stop_unwind();
      const promise = this.pending;
      await promise;
      this.pending = null;
      ex.asyncify_start_rewind(this.asyncBuffer);
      this.rewinding = true;
    }
    for (const fd of [1, 2]) if (this.lineBuffers[fd]) this.output(fd, '\n');
    this.finished = true;
    return status;
  }

  // Between the program's steps only: it is suspended then.
  suspended() {
    return this.pending !== null && !this.finished;
  }

  keyDown(keyCode, modifiers) {
    const taken = this.instance.exports.kaleido_key_down(keyCode, modifiers);
    if (taken === 1) this.woken('key');
    return taken;
  }

  text(s, modifiers) {
    const b = textEncoder.encode(s);
    if (b.length >= 64) return 0;
    this.bytes(this.instance.exports.kaleido_text_buffer(), b.length).set(b);
    const taken = this.instance.exports.kaleido_text(b.length, modifiers);
    if (taken) this.woken('key');
    return taken;
  }

  audio(samples) {
    const ex = this.instance.exports;
    const n = Math.min(samples.length, 16384);
    new Int16Array(this.memory(), ex.kaleido_audio_buffer(), n).set(samples.subarray(0, n));
    ex.kaleido_audio_write(n);
    this.woken('audio');
  }

  stop() {
    if (this.finished) return;
    this.instance.exports.kaleido_stop();
    this.woken('key');
  }

  woken(what) {
    if (this.wake && this.waitingFor === what) this.wake();
  }

  pixels() {
    return new Uint8Array(this.memory(), this.instance.exports.kaleido_pixels(), 640 * 480).slice();
  }

  dac() {
    return new Uint8Array(this.memory(), this.instance.exports.kaleido_dac(), 768).slice();
  }

  tables() {
    // Nine tables of 256 signed 16-bit entries, in FigureTables' order.
    return new Int16Array(this.memory(), this.instance.exports.kaleido_tables(), 9 * 256).slice();
  }
}

// ---- Inputs.

// An 8-bit unsigned mono PCM WAV file?
export function isCardWav(bytes) {
  if (bytes.length < 12) return false;
  const tag = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
  if (tag(0) !== 'RIFF' || tag(8) !== 'WAVE') return false;
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let at = 12; at + 8 <= bytes.length; ) {
    const size = v.getUint32(at + 4, true);
    if (tag(at) === 'fmt ' && at + 24 <= bytes.length) {
      return v.getUint16(at + 8, true) === 1 && v.getUint16(at + 10, true) === 1 && v.getUint16(at + 22, true) === 8;
    }
    at += 8 + size + (size & 1);
  }
  return false;
}

// The sample rate in a WAV file's header (0 when it is none the browser can run at).
export function wavRate(bytes) {
  if (bytes.length < 12) return 0;
  const tag = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
  if (tag(0) !== 'RIFF' || tag(8) !== 'WAVE') return 0;
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let at = 12; at + 8 <= bytes.length; ) {
    const size = v.getUint32(at + 4, true);
    if (tag(at) === 'fmt ' && at + 16 <= bytes.length) {
      const rate = v.getUint32(at + 12, true);
      return rate >= 3000 && rate <= 768000 ? rate : 0;
    }
    at += 8 + size + (size & 1);
  }
  return 0;
}

// Card samples (0..255) as an 8-bit unsigned mono WAV file.
export function cardWav(samples, rateHz) {
  const out = new Uint8Array(44 + samples.length);
  const v = new DataView(out.buffer);
  out.set(textEncoder.encode('RIFF'), 0);
  v.setUint32(4, 36 + samples.length, true);
  out.set(textEncoder.encode('WAVEfmt '), 8);
  v.setUint32(16, 16, true);
  v.setUint16(20, 1, true);
  v.setUint16(22, 1, true);
  v.setUint32(24, rateHz, true);
  v.setUint32(28, rateHz, true);
  v.setUint16(32, 1, true);
  v.setUint16(34, 8, true);
  out.set(textEncoder.encode('data'), 36);
  v.setUint32(40, samples.length, true);
  out.set(samples, 44);
  return out;
}

// A decoded sample back to 16 bits: decoders (and capture) give a 16-bit
// sample s as s / 32768, so this is exact for 16-bit sources.
export function int16FromDecoded(x) {
  return Math.max(-32768, Math.min(32767, Math.round(x * 32768)));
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
    const n = channels.length;
    const mean = sum >= 0 ? Math.trunc(sum / n) : -Math.trunc((-sum + n - 1) / n);
    out[i] = (mean + 32768) >> 8;
  }
  return out;
}

// The page's audio worklet: the input in periods of 16-bit mono samples.
const TAP_SOURCE = `
class KaleidoTap extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.period = options.processorOptions.period;
    this.block = new Int16Array(this.period);
    this.filled = 0;
  }
  process(inputs) {
    const input = inputs[0];
    if (!input || input.length === 0) return true;
    const n = input[0].length;
    for (let i = 0; i < n; ++i) {
      let sum = 0;
      for (let c = 0; c < input.length; ++c) {
        // The browser's float is a 16-bit device sample s as s / 32768: s again.
        sum += Math.max(-32768, Math.min(32767, Math.round(input[c][i] * 32768)));
      }
      const k = input.length;
      this.block[this.filled++] = sum >= 0 ? Math.trunc(sum / k) : -Math.trunc((-sum + k - 1) / k);
      if (this.filled === this.period) {
        this.port.postMessage(this.block);
        this.block = new Int16Array(this.period);
        this.filled = 0;
      }
    }
    return true;
  }
}
registerProcessor('kaleido-tap', KaleidoTap);
`;

// Smallest power of two >= rate / 100, as the live machine's capture period.
export function capturePeriod(rateHz) {
  const want = Math.max(1, Math.floor(rateHz / 100));
  let n = 1;
  while (n < want && n < 32768) n <<= 1;
  return n;
}

// ---- The page.

const KEY_SCANCODE_BIT = 1 << 30;
const scan = (s) => s | KEY_SCANCODE_BIT;
// The browser's key names as the key table's codes (platform/keys/key_map.h).
const NAMED_KEYS = {
  Escape: 27, Enter: 13, Backspace: 8, Tab: 9, Delete: 127,
  F1: scan(58), F2: scan(59), F3: scan(60), F4: scan(61), F5: scan(62), F6: scan(63),
  F7: scan(64), F8: scan(65), F9: scan(66), F10: scan(67), F11: scan(68), F12: scan(69),
  Insert: scan(73), Home: scan(74), PageUp: scan(75), End: scan(77), PageDown: scan(78),
  ArrowRight: scan(79), ArrowLeft: scan(80), ArrowDown: scan(81), ArrowUp: scan(82),
};
const KEYPAD_CODES = {
  NumpadEnter: scan(88), Numpad1: scan(89), Numpad2: scan(90), Numpad3: scan(91), Numpad4: scan(92),
  Numpad5: scan(93), Numpad6: scan(94), Numpad7: scan(95), Numpad8: scan(96), Numpad9: scan(97),
  Numpad0: scan(98), NumpadDecimal: scan(99),
};
const MOD_LSHIFT = 0x0001;
const MOD_LCTRL = 0x0040;
const MOD_LALT = 0x0100;
const MOD_RALT = 0x0200;
const MOD_NUM = 0x1000;

export function keyCodeOf(event) {
  if (event.code in KEYPAD_CODES) return KEYPAD_CODES[event.code];
  if (event.key in NAMED_KEYS) return NAMED_KEYS[event.key];
  const m = /^(Key([A-Z])|Digit([0-9]))$/.exec(event.code || '');
  if (m) return (m[2] ? m[2].toLowerCase() : m[3]).charCodeAt(0);
  if ([...(event.key || '')].length === 1) {
    const c = event.key.toLowerCase().codePointAt(0);
    return c < 0x80 ? c : 0;
  }
  return 0;
}

export function modifiersOf(event) {
  let m = 0;
  if (event.shiftKey) m |= MOD_LSHIFT;
  if (event.ctrlKey) m |= MOD_LCTRL;
  if (event.altKey) m |= event.getModifierState && event.getModifierState('AltGraph') ? MOD_RALT : MOD_LALT;
  if (event.getModifierState && event.getModifierState('NumLock')) m |= MOD_NUM;
  return m;
}

async function loadModule(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: ${response.status}`);
  if (WebAssembly.compileStreaming && response.headers.get('content-type') === 'application/wasm') {
    return WebAssembly.compileStreaming(response);
  }
  return WebAssembly.compile(await response.arrayBuffer());
}

async function fetchBytes(url) {
  try {
    const response = await fetch(url);
    if (!response.ok) return null;
    return new Uint8Array(await response.arrayBuffer());
  } catch (e) {
    return null;
  }
}

function fileName(url) {
  const last = decodeURIComponent(String(url).split(/[?#]/)[0].split('/').pop() || 'input');
  return last.replace(/[^A-Za-z0-9._-]/g, '_') || 'input';
}

const MAP_NAMES = ['clouds.map', 'default.map', 'colshift.map'];

class Page {
  constructor() {
    this.canvas = document.getElementById('screen');
    this.context = this.canvas.getContext('2d', { alpha: false });
    this.image = null;
    this.status = document.getElementById('status');
    this.messages = document.getElementById('messages');
    this.chooser = document.getElementById('chooser');
    this.fileInput = document.getElementById('file-input');
    this.run = null;
    this.audio = null;
    this.stream = null;
    this.player = null;
    this.maps = new Map();
    this.framesDrawn = 0;
    this.module = loadModule(new URL('kaleidoscope.wasm', import.meta.url));
    this.module.catch(() => {});
  }

  say(text) {
    this.status.textContent = text;
  }

  drawFrame(ptr, run) {
    // The program's own RGBA buffer, wrapped rather than copied (again when its memory grew).
    const memory = run.memory();
    if (!this.image || this.imageMemory !== memory || this.imagePtr !== ptr) {
      this.image = new ImageData(new Uint8ClampedArray(memory, ptr, 640 * 480 * 4), 640, 480);
      this.imageMemory = memory;
      this.imagePtr = ptr;
    }
    this.context.putImageData(this.image, 0, 0);
    ++this.framesDrawn;
    if (!this.firstFrameMarked) {
      this.firstFrameMarked = true;
      performance.mark('kaleidoscope-first-frame');
    }
  }

  fit() {
    const box = this.canvas.parentElement.getBoundingClientRect();
    const scale = Math.min(box.width / 640, box.height / 480);
    this.canvas.style.width = `${Math.floor(640 * scale)}px`;
    this.canvas.style.height = `${Math.floor(480 * scale)}px`;
  }

  async deterministic(params) {
    document.body.classList.add('deterministic');
    const module = await this.module;
    const inputUrl = params.get('input') || '';
    const files = new Map();
    const name = fileName(inputUrl);
    const bytes = inputUrl ? await fetchBytes(inputUrl) : null;
    if (bytes) {
      if (isCardWav(bytes)) {
        files.set(name, bytes);
      } else {
        // Not the card's own format: the browser's decoder, at its own rate.
        try {
          // At the file's own rate where its header says it, so nothing is resampled.
          const context = new OfflineAudioContext(1, 1, wavRate(bytes) || 48000);
          const buffer = await context.decodeAudioData(bytes.buffer.slice(0));
          files.set(name, cardWav(cardSamplesOf(buffer), buffer.sampleRate));
        } catch (e) {
          files.set(name, bytes); // the program says why it cannot read it
        }
      }
    }
    const dir = params.get('maps');
    if (dir !== null) {
      for (const map of MAP_NAMES) {
        const b = await fetchBytes(`${dir.replace(/\/$/, '')}/${map}`);
        if (b) files.set(map, b);
      }
    }
    const args = ['--headless', '--input', name];
    if (params.has('keys')) args.push('--keys', params.get('keys'));
    if (params.has('frames')) args.push('--frames', params.get('frames'));
    const lines = [];
    const run = new ProgramRun(module, {
      args,
      files,
      page: {
        line: (l) => {
          lines.push(l);
          this.messages.textContent = lines.join('\n');
        },
        frame: (ptr, r) => this.drawFrame(ptr, r),
      },
    });
    this.lastRun = run;
    this.say('Rendering…');
    const began = performance.now();
    const status = await run.start();
    run.present();
    const ms = performance.now() - began;
    window.kaleidoscopeResult = { status, pixels: run.pixels(), dac: run.dac(), messages: lines, ms };
    this.say(`Done (status ${status}) in ${Math.round(ms)} ms.`);
    document.title = 'kaleidoscope: done';
  }

  async openAudio() {
    if (!this.audio) {
      this.audio = new AudioContext({ latencyHint: 'interactive' });
      const url = URL.createObjectURL(new Blob([TAP_SOURCE], { type: 'text/javascript' }));
      await this.audio.audioWorklet.addModule(url);
    }
    if (this.audio.state !== 'running') await this.audio.resume();
    return this.audio;
  }

  tap() {
    const node = new AudioWorkletNode(this.audio, 'kaleido-tap', {
      numberOfInputs: 1,
      numberOfOutputs: 0,
      processorOptions: { period: capturePeriod(this.audio.sampleRate) },
    });
    node.port.onmessage = (e) => {
      if (this.run && !this.run.finished && this.run.instance) this.run.audio(e.data);
    };
    return node;
  }

  releaseInput() {
    if (this.player) {
      this.player.onended = null;
      try {
        this.player.stop();
      } catch (e) {}
      this.player.disconnect();
      this.player = null;
    }
    if (this.stream) {
      for (const t of this.stream.getTracks()) t.stop();
      this.stream = null;
    }
    if (this.tapNode) {
      this.tapNode.port.onmessage = null;
      this.tapNode.disconnect();
      this.tapNode = null;
    }
    if (this.sourceNode) {
      this.sourceNode.disconnect();
      this.sourceNode = null;
    }
  }

  // Opens the chosen input; returns the environment that tells the machine.
  async openInput(choice, file) {
    this.releaseInput();
    const noInput = (why) => ({ KALEIDO_INPUT_ERROR: why });
    let audio;
    try {
      audio = await this.openAudio();
    } catch (e) {
      return noInput(`no sound in this browser (${e.message})`);
    }
    try {
      if (choice === 'microphone' || choice === 'tab') {
        if (choice === 'microphone') {
          this.stream = await navigator.mediaDevices.getUserMedia({
            audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
          });
        } else {
          this.stream = await navigator.mediaDevices.getDisplayMedia({ video: true, audio: true, systemAudio: 'include' });
          if (this.stream.getAudioTracks().length === 0) {
            for (const t of this.stream.getTracks()) t.stop();
            this.stream = null;
            return noInput('the shared tab or screen has no sound (tick "share audio")');
          }
        }
        this.sourceNode = audio.createMediaStreamSource(this.stream);
        this.tapNode = this.tap();
        this.sourceNode.connect(this.tapNode);
      } else {
        const bytes = choice === 'demo' ? await fetchBytes(new URL('demo.wav', import.meta.url)) : file;
        if (!bytes) return noInput('cannot read the demo input');
        let buffer;
        try {
          buffer = await audio.decodeAudioData(bytes.buffer.slice(0));
        } catch (e) {
          return noInput(`cannot read ${choice === 'demo' ? 'the demo input' : 'the file'}: not a sound this browser can decode`);
        }
        this.player = audio.createBufferSource();
        this.player.buffer = buffer;
        this.tapNode = this.tap();
        this.player.connect(audio.destination);
        this.player.connect(this.tapNode);
        // At the end of the file an Esc ends the run, as with --input.
        this.player.onended = () => this.run && this.run.stop();
      }
    } catch (e) {
      const why = e && e.name === 'NotAllowedError' ? 'permission refused' : e && e.name === 'NotFoundError' ? 'no such device' : e.message;
      return noInput(`${choice === 'tab' ? 'tab sound' : 'microphone'}: ${why}`);
    }
    return { KALEIDO_INPUT_RATE: String(Math.round(audio.sampleRate)) };
  }

  async start(choice, file) {
    if (this.run && !this.run.finished) {
      this.run.stop();
      await this.runDone;
    }
    this.lastChoice = { choice, file };
    this.say('Starting…');
    this.messages.textContent = '';
    const env = await this.openInput(choice, file);
    let module;
    try {
      module = await this.module;
    } catch (e) {
      this.releaseInput();
      this.say(`Cannot load the program (kaleidoscope.wasm): ${e.message}`);
      return -1;
    }
    const lines = [];
    const run = new ProgramRun(module, {
      env,
      files: this.maps,
      page: {
        line: (l) => {
          lines.push(l);
          this.messages.textContent = lines.join('\n');
        },
        frame: (ptr, r) => this.drawFrame(ptr, r),
      },
    });
    this.run = run;
    this.framesDrawn = 0;
    document.body.classList.add('running');
    document.body.classList.remove('stopped');
    this.canvas.focus();
    if (this.player) this.player.start();
    this.say(env.KALEIDO_INPUT_RATE ? 'Running. Keys: a, b, c, F2, F3, Up, Down; Esc stops.' : '');
    const animate = () => {
      if (run.finished) return;
      if (run.suspended() && run.instance.exports.kaleido_frame_allowed()) run.present();
      requestAnimationFrame(animate);
    };
    this.runDone = run.start();
    requestAnimationFrame(animate);
    let status;
    try {
      status = await this.runDone;
    } catch (e) {
      status = -1;
      lines.push(`The program failed: ${e.message}`);
      this.messages.textContent = lines.join('\n');
    }
    if (this.run === run) {
      this.releaseInput();
      document.body.classList.remove('running');
      document.body.classList.add('stopped');
      this.say(status === 0 ? 'Stopped. Choose an input to start again.' : 'Choose another input to start again.');
      window.kaleidoscopeStatus = status;
    }
    return status;
  }

  onKey(event) {
    const run = this.run;
    if (!run || run.finished || !run.instance) return;
    const mods = modifiersOf(event);
    const code = keyCodeOf(event);
    let taken = code !== 0 ? run.keyDown(code, mods) : 0;
    if (taken === 2) {
      // The window's own keys: Alt+Enter is the page's full screen; F11 and F12 stay the browser's.
      if (event.key === 'Enter') {
        event.preventDefault();
        this.fullscreen();
      }
      return;
    }
    if (!event.ctrlKey && !event.metaKey && [...event.key].length === 1) {
      if (run.text(event.key, mods)) taken = 1;
    }
    if (taken) event.preventDefault();
  }

  async dropMap(file) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    let name = file.name.toLowerCase();
    if (!MAP_NAMES.includes(name)) {
      // Any other name: the palette of the mode on the screen.
      const mode = this.run && this.run.instance ? this.run.instance.exports.kaleido_current_mode() : 2;
      name = MAP_NAMES[mode] || 'colshift.map';
    }
    this.maps.set(name, bytes);
    this.say(`${name} replaced by ${file.name}.`);
    if (this.lastChoice && this.run && !this.run.finished) await this.start(this.lastChoice.choice, this.lastChoice.file);
  }

  async dropped(files) {
    for (const f of files) {
      if (/\.map$/i.test(f.name)) await this.dropMap(f);
    }
    const sound = [...files].find((f) => !/\.map$/i.test(f.name));
    if (sound) await this.start('file', new Uint8Array(await sound.arrayBuffer()));
  }

  fullscreen() {
    const target = this.canvas.parentElement;
    if (document.fullscreenElement) document.exitFullscreen();
    else if (target.requestFullscreen) target.requestFullscreen().catch(() => {});
  }

  wire() {
    const on = (id, f) => document.getElementById(id).addEventListener('click', f);
    on('choose-microphone', () => this.start('microphone'));
    on('choose-tab', () => this.start('tab'));
    on('choose-demo', () => this.start('demo'));
    on('choose-file', () => this.fileInput.click());
    on('fullscreen', () => this.fullscreen());
    this.fileInput.addEventListener('change', async () => {
      const f = this.fileInput.files[0];
      this.fileInput.value = '';
      if (f) await this.dropped([f]);
    });
    this.canvas.addEventListener('keydown', (e) => this.onKey(e));
    this.canvas.addEventListener('dblclick', () => this.fullscreen());
    document.addEventListener('dragover', (e) => e.preventDefault());
    document.addEventListener('drop', (e) => {
      e.preventDefault();
      if (e.dataTransfer && e.dataTransfer.files.length) this.dropped(e.dataTransfer.files);
    });
    if (!navigator.mediaDevices || !navigator.mediaDevices.getDisplayMedia) {
      document.getElementById('choose-tab').hidden = true;
    }
    addEventListener('resize', () => this.fit());
    document.addEventListener('fullscreenchange', () => this.fit());
    this.fit();
  }
}

function unsupported(deterministic) {
  if (typeof WebAssembly !== 'object') return 'This page needs WebAssembly, which this browser does not offer.';
  if (deterministic) return '';
  if (typeof AudioWorkletNode !== 'function') {
    if (!window.isSecureContext) {
      return 'Browsers give sound to pages from https:// or from this computer (localhost) only: open the page so.';
    }
    return 'This page needs AudioWorklet (Web Audio), which this browser does not offer.';
  }
  return '';
}

if (typeof document !== 'undefined') {
  const why = unsupported(new URLSearchParams(location.search).has('headless'));
  if (why) {
    document.getElementById('status').textContent = why;
    document.body.classList.add('unsupported');
  } else {
    const page = new Page();
    window.kaleidoscopePage = page;
    const params = new URLSearchParams(location.search);
    if (params.has('headless')) {
      page.deterministic(params).catch((e) => {
        window.kaleidoscopeResult = { status: -1, error: String(e) };
        document.title = 'kaleidoscope: done';
      });
    } else {
      page.wire();
    }
  }
}
