// The page's own rules: the map names by mode, an opaque canvas, its words for the program's lines.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { CANVAS_OPTIONS, MAP_NAMES, PAGE_HINT, pageLine, pageNotice } from '../../../web/page.js';
import { noRules, rules } from './rules.mjs';

test('the palette maps by mode number', () => {
  assert.deepEqual(MAP_NAMES, ['clouds.map', 'default.map', 'colshift.map']);
});

test("the page's map names are the program's, mode for mode", { skip: noRules }, () => {
  assert.deepEqual(MAP_NAMES, rules.mapNames);
});

test('the canvas is opaque: the screen has no transparency', () => {
  assert.equal(CANVAS_OPTIONS.alpha, false);
});

test("the program's lines in the page's words", () => {
  const cases = [
    ['Cannot initialize SB.', 'There is no sound to draw: choose another input to start again.'],
    ['kaleidoscope: microphone: permission refused', 'kaleidoscope: microphone: permission refused'],
    ['kaleidoscope: warning: ./clouds.map: it has 3 lines', 'kaleidoscope: warning: ./clouds.map: it has 3 lines'],
  ];
  for (const [line, shown] of cases) assert.equal(pageLine(line), shown);
});

test("the window's notices in the page's words: the hint's advice is the page's", () => {
  const hint = 'no sound from the microphone\ntry --monitor (what this machine plays),\n--list-devices and --device NAME, or --gain';
  assert.equal(pageNotice(hint), `no sound from the microphone:\n${PAGE_HINT}`);
  assert.ok(!PAGE_HINT.includes('--'), 'no desktop option in the page');
  assert.equal(pageNotice('look ember'), 'look ember');
  assert.equal(pageNotice(''), '');
});
