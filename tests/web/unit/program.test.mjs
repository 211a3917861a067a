// The built program under Node, on a clock of the test's own: its frame is
// opaque, and the page's input gives silence once no period has come for the
// stall's length (100 ms), not before. KALEIDO_SITE names the built site.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { ProgramRun } from '../../../web/program.js';
import { renderPoster } from '../../../web/poster.js';
import { cardWav } from '../../../web/wav.js';

const module = await WebAssembly.compile(readFileSync(`${process.env.KALEIDO_SITE}/kaleidoscope.wasm`));

// Time moves only when the test says; the program runs until its next wait at each step.
class TestClock {
  constructor() {
    this.t = 0;
    this.timers = new Set();
  }
  now = () => this.t;
  after = (ms, f) => {
    const timer = { at: this.t + ms, f };
    this.timers.add(timer);
    return timer;
  };
  cancel = (timer) => this.timers.delete(timer);
  async advance(ms, each = () => {}) {
    for (const end = this.t + ms; this.t < end; ) {
      ++this.t;
      each(this.t);
      for (const timer of [...this.timers]) {
        if (timer.at <= this.t && this.timers.delete(timer)) timer.f();
      }
      await new Promise((resolve) => setImmediate(resolve));
    }
  }
}

test('the frame the page draws is opaque', async () => {
  const samples = Uint8Array.from({ length: 8000 }, (_, i) => 128 + Math.round(100 * Math.sin(i * 0.05)));
  const run = new ProgramRun(module, {
    args: ['--headless', '--input', 'in.wav', '--frames', '30'],
    files: new Map([['in.wav', cardWav(samples, 8000)]]),
  });
  assert.equal(await run.start(), 0);
  const rgba = new Uint8Array(run.memory(), run.instance.exports.kaleido_frame_rgba(), 640 * 480 * 4);
  assert.ok(run.pixels().some((p) => p !== 0), 'a figure is drawn');
  const translucent = rgba.filter((v, i) => i % 4 === 3 && v !== 255).length;
  assert.equal(translucent, 0, 'pixels that are not opaque');
});

test("the page's input stalls after 100 ms without a period, and comes back with the next", async () => {
  const clock = new TestClock();
  const run = new ProgramRun(module, { env: { KALEIDO_INPUT_RATE: '8000' }, clock });
  const done = run.start();
  const period = new Int16Array(128).fill(20000); // 16 ms at 8 kHz
  const feed = (t) => t % 16 === 0 && run.instance && run.audio(period);
  const silent = () => run.instance.exports.kaleido_input_silent();
  await clock.advance(1000, feed); // the last period at 992 ms
  const cases = [
    // ms after the last period, silent then
    [16, 0], [60, 0], [95, 0], [130, 1], [400, 1],
  ];
  let since = 1000 - 992;
  for (const [after, expected] of cases) {
    await clock.advance(after - since);
    since = after;
    assert.equal(silent(), expected, `${after} ms after the last period`);
  }
  await clock.advance(100, feed);
  assert.equal(silent(), 0, 'periods again');
  run.stop();
  await clock.advance(100);
  assert.equal(await done, 0);
});

test('the poster is the program drawing a figure, headless, to the end of its sound', async () => {
  let shown = null;
  const run = await renderPoster(module, new Map(), (r) => {
    shown = r.pixels();
  });
  assert.ok(run.finished);
  assert.ok(shown, 'the last frame is handed over');
  const lit = shown.reduce((n, p) => n + (p !== 0 ? 1 : 0), 0);
  assert.ok(lit > 200, `a figure is drawn (${lit} pixels lit)`);
});
