// The audio worklet: the input's channels mixed to their mean, in whole periods.
import assert from 'node:assert/strict';
import { test } from 'node:test';

const registered = {};
globalThis.AudioWorkletProcessor = class {
  constructor() {
    this.port = { sent: [], postMessage: (m) => this.port.sent.push(Array.from(m)) };
  }
};
globalThis.registerProcessor = (name, processor) => {
  registered[name] = processor;
};
await import('../../../web/tap.js');

const tap = (period) => new registered['kaleido-tap']({ processorOptions: { period } });
const floats = (...samples) => Float32Array.from(samples, (s) => s / 32768);

test('the tap registers as kaleido-tap and posts whole periods of channel means', () => {
  const t = tap(4);
  // Two channels, six frames: one whole period and two frames kept for the next.
  assert.equal(t.process([[floats(100, -3, 32767, -32768, 1, 7), floats(200, 0, 32767, -32768, 0, 7)]]), true);
  assert.deepEqual(t.port.sent, [[150, -2, 32767, -32768]]);
  t.process([[floats(2, 4), floats(2, 4)]]);
  assert.deepEqual(t.port.sent[1], [0, 7, 2, 4]);
});

test('no input yet, or a mono one', () => {
  const t = tap(2);
  assert.equal(t.process([]), true);
  assert.equal(t.process([[]]), true);
  t.process([[floats(-1, 5, 9)]]);
  assert.deepEqual(t.port.sent, [[-1, 5]]);
});
