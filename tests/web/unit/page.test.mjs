// The page's own rules: the map names by mode, an opaque canvas, its words for the program's lines.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { CANVAS_OPTIONS, MAP_NAMES, pageLine } from '../../../web/page.js';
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
