// The page's looks: the packed shipped looks back as map files, their order, the maps the page
// refuses (no colour), and the visitor's own look kept and restored.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import {
  CLASSIC, LOOK_MAP_NAMES, OWN, lookAfter, lookOrder, mapGivesColour, mapText, ownForStorage, ownFromStorage,
  parseLooks,
} from '../../../web/looks.js';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const text = (s) => new TextEncoder().encode(s);
const values = (bytes) => new TextDecoder().decode(bytes).trim().split(/\s+/).map(Number);

test('every shipped look, packed and read back, gives its maps as the program reads them', () => {
  const out = join(mkdtempSync(join(tmpdir(), 'looks-')), 'looks.bin');
  execFileSync('python3', [join(ROOT, 'tools', 'pack_looks.py'), out, join(ROOT, 'data', 'looks')]);
  const looks = parseLooks(readFileSync(out));
  const names = readdirSync(join(ROOT, 'data', 'looks')).sort();
  assert.deepEqual([...looks.keys()], names);
  assert.ok(names.length >= 16, `${names.length} looks`);
  for (const name of names) {
    for (const map of LOOK_MAP_NAMES) {
      const original = readFileSync(join(ROOT, 'data', 'looks', name, map));
      assert.deepEqual(values(looks.get(name).get(map)), values(original), `${name}/${map}`);
    }
  }
  const cut = parseLooks(readFileSync(out).subarray(0, 5000));
  assert.deepEqual([...cut.keys()], names.slice(0, 2), 'a cut file: the looks before the cut');
});

test('the looks in order: classic, the shipped ones by name, then your own; F5 and F6 wrap round', () => {
  const shipped = new Map([['ocean', null], ['ember', null]]);
  assert.deepEqual(lookOrder(shipped, null), [CLASSIC, 'ember', 'ocean']);
  const order = lookOrder(shipped, new Map());
  assert.deepEqual(order, [CLASSIC, 'ember', 'ocean', OWN]);
  const cases = [
    [CLASSIC, 1, 'ember'], [CLASSIC, -1, OWN], [OWN, 1, CLASSIC], ['ocean', -1, 'ember'], ['gone', 1, 'ember'],
  ];
  for (const [from, steps, to] of cases) assert.equal(lookAfter(order, from, steps), to, `${from} ${steps}`);
});

test('a map that gives no colour is refused; one with a line of numbers is taken', () => {
  const cases = [
    ['', false], ['\n\n', false], ['red green blue\nnothing here\n', false], ['\x1a1 2 3\n', false],
    ['\0 1 2 3\n', false], ['0 0 0\n', true], ['nonsense\n  12 x\n', true], ['-5\n', true], ['\r\n7 7 7', true],
    ['1 2 3', true],
  ];
  for (const [map, gives] of cases) assert.equal(mapGivesColour(text(map)), gives, JSON.stringify(map));
});

test('map text: an R G B line an entry', () => {
  assert.equal(new TextDecoder().decode(mapText(Uint8Array.from([0, 0, 0, 255, 128, 7]))), '0 0 0\n255 128 7\n');
});

test('your own look is kept as text and comes back as it was; damage gives none', () => {
  const own = new Map([['clouds.map', Uint8Array.from([48, 32, 255, 0, 10])], ['colshift.map', text('1 2 3\n')]]);
  assert.deepEqual(ownFromStorage(ownForStorage(own)), own);
  for (const damaged of [null, '', '{', '"x"', '{"other.map": "1 2 3"}', '{"clouds.map": 5}']) {
    assert.equal(ownFromStorage(damaged), null, String(damaged));
  }
  assert.equal(ownForStorage(new Map([['clouds.map', new Uint8Array(70000)]])), null, 'too large to keep');
});
