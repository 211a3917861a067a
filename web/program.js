// One run of the program (kaleidoscope.wasm) on the browser machine. The
// program's waits suspend it (binaryen's Asyncify) and return to the event
// loop; the run resumes it when the wait is over.
//
// Nothing here needs a page: it works anywhere WebAssembly does (the tests
// also run it under Node).
import { ERRNO_NOSYS, PREOPEN_FD, ProgramExit, wasiImports } from './wasi.js';

const ASYNC_BUFFER_BYTES = 32768;
const MAX_AUDIO_SAMPLES = 16384; // the machine's staging buffer

const textEncoder = new TextEncoder();
const textDecoder = new TextDecoder();

// The page's clock and timers (a test may give the run a clock of its own).
export const REAL_CLOCK = {
  now: () => performance.now(),
  after: (ms, f) => setTimeout(f, ms),
  cancel: (timer) => clearTimeout(timer),
};

// `files` (name -> Uint8Array) are the program's current directory; `page`
// takes its output lines and its frames.
export class ProgramRun {
  constructor(module, { args = [], env = {}, files = new Map(), page = {}, clock = REAL_CLOCK } = {}) {
    this.clock = clock;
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
    this.clockOrigin = clock.now();
    this.finished = false;
    this.stopAsked = false;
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

  // A NUL-terminated string of the program's.
  cString(ptr) {
    const memory = new Uint8Array(this.memory());
    let end = ptr;
    while (end < memory.length && memory[end] !== 0) ++end;
    return textDecoder.decode(memory.subarray(ptr, end));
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
        if (timer !== null) this.clock.cancel(timer);
        this.wake = null;
        this.waitingFor = '';
        resolve();
      };
      this.wake = done;
      this.waitingFor = what;
      if (ms !== undefined) timer = this.clock.after(Math.max(0, ms - this.nowMs()), done);
    });
  }

  nowMs() {
    return this.clock.now() - this.clockOrigin;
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

  async instantiate() {
    const imports = { wasi_snapshot_preview1: wasiImports(this), page: this.pageImports() };
    // Whatever else the C library might ask for is not there.
    for (const imp of WebAssembly.Module.imports(this.module)) {
      if (!imports[imp.module]) imports[imp.module] = {};
      if (!imports[imp.module][imp.name]) imports[imp.module][imp.name] = () => ERRNO_NOSYS;
    }
    this.instance = await WebAssembly.instantiate(this.module, imports);
    this.asyncBuffer = this.instance.exports.kaleido_async_buffer();
    this.instance.exports._initialize();
  }

  // Runs the program to its end; returns its exit status.
  async start() {
    await this.instantiate();
    const ex = this.instance.exports;
    if (this.stopAsked) ex.kaleido_stop();
    this.clockOrigin = this.clock.now();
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

  // What the machine did with a keydown (platform/web/web_machine.cpp):
  // 1 the program took it, 2 the machine acted on it, WINDOW_KEY_BASE plus
  // the window key for one the page acts on, 0 nothing.
  keyDown(keyCode, modifiers, repeat = false) {
    const taken = this.instance.exports.kaleido_key_down(keyCode, modifiers, repeat ? 1 : 0);
    if (taken === 1) this.woken('key');
    return taken;
  }

  // `s` into the machine's text buffer; its length in bytes, or -1 when it is too long.
  putText(s) {
    const b = textEncoder.encode(s);
    if (b.length >= 64) return -1;
    this.bytes(this.instance.exports.kaleido_text_buffer(), b.length).set(b);
    return b.length;
  }

  text(s, modifiers) {
    const length = this.putText(s);
    if (length < 0) return 0;
    const taken = this.instance.exports.kaleido_text(length, modifiers);
    if (taken) this.woken('key');
    return taken;
  }

  audio(samples) {
    const ex = this.instance.exports;
    const n = Math.min(samples.length, MAX_AUDIO_SAMPLES);
    new Int16Array(this.memory(), ex.kaleido_audio_buffer(), n).set(samples.subarray(0, n));
    ex.kaleido_audio_write(n);
    this.woken('audio');
  }

  // Ends the run through the program's own shut-down (asked before it has
  // started: as soon as it starts).
  stop() {
    this.stopAsked = true;
    if (this.finished || !this.instance) return;
    this.instance.exports.kaleido_stop();
    this.woken('key');
  }

  // What the window would show over the picture: { status, notice, help }, each lines of text ('' for none).
  display() {
    const [status = '', notice = '', help = ''] = this.cString(this.instance.exports.kaleido_osd_text()).split('\x1e');
    return { status, notice, help };
  }

  // A message shown as the window shows its own (cut to 63 bytes).
  message(text) {
    let s = text;
    while (this.putText(s) < 0) s = s.slice(0, -1);
    this.instance.exports.kaleido_osd_message(this.putText(s));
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
