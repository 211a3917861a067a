// Bounded reads: a map only as far as a map reaches, whole files up to a limit, names from addresses.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { MAP_BYTES, MAP_LINES, fetchFile, fetchMap, fileName, readMap } from '../../../web/fetching.js';

const encoder = new TextEncoder();

// A stream of `chunk` (bytes) repeated `times` (Infinity: endless); counts the chunks it gave.
function repeating(chunk, times = Infinity) {
  const stream = new ReadableStream({
    pull(controller) {
      if (stream.given >= times) controller.close();
      else {
        ++stream.given;
        controller.enqueue(chunk.slice());
      }
    },
  }, { highWaterMark: 0 });
  stream.given = 0;
  stream.chunkBytes = chunk.length;
  return stream;
}

const text = (bytes) => new TextDecoder().decode(bytes);
const lines = (n, line = '1 2 3') => `${line}\n`.repeat(n);

test('a map is read up to its 256th line, a Ctrl-Z or its end', async () => {
  const cases = [
    ['300 lines', repeating(encoder.encode(lines(300))), lines(MAP_LINES)],
    ['3 lines', repeating(encoder.encode(lines(3)), 1), lines(3)],
    ['a last line without a line feed', repeating(encoder.encode('1 2 3\n4 5 6'), 1), '1 2 3\n4 5 6'],
    ['a Ctrl-Z', repeating(encoder.encode('1 2 3\n\x1a4 5 6\n'), 1), '1 2 3\n\x1a'],
    ['lines split across chunks', repeating(encoder.encode('7 8 9\r\n1')), `${'7 8 9\r\n1'.repeat(MAP_LINES - 1)}7 8 9\r\n`],
    ['empty', repeating(new Uint8Array(0), 0), ''],
  ];
  for (const [what, stream, expected] of cases) assert.equal(text(await readMap(stream)), expected, what);
});

test('an endless response is read only as far as a map reaches', async () => {
  const cases = [
    ['endless lines', repeating(encoder.encode(lines(10))), MAP_LINES * 6],
    ['one endless line', repeating(encoder.encode('1'.repeat(4096))), MAP_BYTES],
    ['endless carriage returns', repeating(encoder.encode('\r'.repeat(4096))), MAP_BYTES],
  ];
  for (const [what, stream, length] of cases) {
    assert.equal((await readMap(stream)).length, length, what);
    // The read stops within a chunk or two of the map's end (one more may be buffered).
    assert.ok(stream.given * stream.chunkBytes <= length + 2 * stream.chunkBytes, `${what}: ${stream.given} chunks read`);
  }
});

test('fetches: whole files up to a limit, maps bounded, what cannot be fetched', async (t) => {
  const responses = {
    'small.wav': () => new Response(new Uint8Array(100)),
    'big.wav': () => new Response(new Uint8Array(2000)),
    'endless.wav': () => new Response(repeating(new Uint8Array(1000))),
    'declared.wav': () => new Response(repeating(new Uint8Array(10)), { headers: { 'content-length': '5000000000' } }),
    'gone.wav': () => new Response('', { status: 404 }),
    'endless.map': () => new Response(repeating(encoder.encode(lines(100)))),
  };
  t.mock.method(globalThis, 'fetch', async (url) => {
    const make = responses[String(url)];
    if (!make) throw new TypeError('Failed to fetch');
    return make();
  });
  const cases = [
    ['small.wav', { length: 100 }], ['big.wav', { error: 'too large' }], ['endless.wav', { error: 'too large' }],
    ['declared.wav', { error: 'too large' }], ['gone.wav', { error: 'missing' }], ['nowhere.wav', { error: 'missing' }],
  ];
  for (const [url, expected] of cases) {
    const { bytes, error } = await fetchFile(url, 1000);
    assert.deepEqual(bytes ? { length: bytes.length } : { error }, expected, url);
  }
  assert.equal((await fetchMap('endless.map')).length, MAP_LINES * 6);
  assert.equal(await fetchMap('gone.map'), null);
  assert.equal(await fetchMap('nowhere.map'), null);
});

test("a file name from the address: its last part, decoded where it can be, made plain", () => {
  const cases = [
    ['song.wav', 'song.wav'], ['../music/song.wav?x=1#t', 'song.wav'], ['my%20song.wav', 'my_song.wav'],
    ['%E0%A4%A.wav', '_E0_A4_A.wav'], ['100%.wav', '100_.wav'], ['%zz', '_zz'], ['dir/', 'input'], ['', 'input'],
    ['%C3%A9t%C3%A9.wav', '_t_.wav'],
  ];
  for (const [url, name] of cases) assert.equal(fileName(url), name, url);
});
