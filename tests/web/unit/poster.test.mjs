// The poster's sound: the same every time, loud enough to sweep the figure, never clipped.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { POSTER_FRAMES, POSTER_NAME, POSTER_RATE_HZ, POSTER_SECONDS, posterRunOptions, posterSamples } from '../../../web/poster.js';

test('the poster sound is the same every time, within the card range, and far from silence', () => {
  const a = posterSamples();
  assert.equal(a.length, POSTER_RATE_HZ * POSTER_SECONDS);
  assert.deepEqual(a, posterSamples());
  const min = a.reduce((m, v) => Math.min(m, v), 255);
  const max = a.reduce((m, v) => Math.max(m, v), 0);
  assert.ok(min > 0 && max < 255, `not clipped (${min}..${max})`);
  assert.ok(max - min > 150, `a wide swing (${min}..${max})`);
});

test("the poster runs headless to the sound's end, with the page's palettes beside it", () => {
  const maps = new Map([['clouds.map', new Uint8Array([48, 10])]]);
  const { args, files } = posterRunOptions(maps);
  assert.deepEqual(args, ['--headless', '--input', POSTER_NAME, '--frames', String(POSTER_FRAMES)]);
  assert.equal(files.get('clouds.map'), maps.get('clouds.map'));
  assert.equal(files.get(POSTER_NAME).length, 44 + POSTER_RATE_HZ * POSTER_SECONDS);
  assert.ok(!maps.has(POSTER_NAME), "the page's own files are left as they were");
});
