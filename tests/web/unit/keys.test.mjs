// The browser's keys as the machine's key codes and modifiers, and what the page does with them.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  KEYPAD_CODES,
  NAMED_KEYS,
  WINDOW_KEYS,
  helpRows,
  keyCodeOf,
  modifiersOf,
  typesText,
  windowKeyAction,
} from '../../../web/keys.js';
import { noRules, rules } from './rules.mjs';

const SCAN = 1 << 30;
const state = (on) => (name) => on.includes(name);
const key = (k, code = k, mods = {}, locks = []) => ({ key: k, code, getModifierState: state(locks), ...mods });

test('key codes: named keys by name, the keypad by position, letters and digits by position', () => {
  const cases = [
    [key('ArrowUp'), SCAN | 82],
    [key('ArrowDown'), SCAN | 81],
    [key('ArrowLeft'), SCAN | 80],
    [key('ArrowRight'), SCAN | 79],
    [key('ArrowUp', 'ArrowUp', { ctrlKey: true }), SCAN | 82],
    [key('F1'), SCAN | 58],
    [key('F2'), SCAN | 59],
    [key('F3'), SCAN | 60],
    [key('F10'), SCAN | 67],
    [key('F12'), SCAN | 69],
    [key('Enter'), 13],
    [key('Enter', 'NumpadEnter'), SCAN | 88],
    [key('Escape'), 27],
    [key('Tab'), 9],
    [key('1', 'Numpad1', {}, ['NumLock']), SCAN | 89],
    [key('End', 'Numpad1'), SCAN | 89],
    [key('A', 'KeyA', { shiftKey: true }), 0x61],
    [key('q', 'KeyA'), 0x61], // a layout's letter on the A key: the program's key is where it is
    [key('!', 'Digit1', { shiftKey: true }), 0x31],
    [key('+', 'Equal'), 0x2b],
    [key('é', 'Quote'), 0],
    [key('Shift', 'ShiftLeft'), 0],
    [key('Unidentified', ''), 0],
  ];
  for (const [event, code] of cases) assert.equal(keyCodeOf(event), code, `${event.key} / ${event.code}`);
});

test('modifiers: Shift, Ctrl, Alt or AltGr, Num Lock', () => {
  const cases = [
    [key('a'), 0],
    [key('ArrowUp', 'ArrowUp', { ctrlKey: true }), 0x0040],
    [key('ArrowDown', 'ArrowDown', { ctrlKey: true }), 0x0040],
    [key('Enter', 'Enter', { altKey: true }), 0x0100],
    [key('@', 'KeyQ', { altKey: true, ctrlKey: true }, ['AltGraph']), 0x0240],
    [key('A', 'KeyA', { shiftKey: true }), 0x0001],
    [key('1', 'Numpad1', {}, ['NumLock']), 0x1000],
    [{ key: 'a', code: 'KeyA', altKey: true }, 0x0100], // a browser without getModifierState
  ];
  for (const [event, mods] of cases) assert.equal(modifiersOf(event), mods, `${event.key} ${JSON.stringify(event)}`);
});

test("the window's own keys and typed text", () => {
  const W = WINDOW_KEYS;
  const cases = [
    // event, the window key the machine gave, what the page does with it, whether it types text
    [key('Enter', 'Enter', { altKey: true }), W.fullscreen, 'fullscreen', false],
    [key('F11'), W.fullscreen, '', false],
    [key('F12'), W.screenshot, '', false],
    [key('F5'), W.lookBack, 'look back', false],
    [key('F6'), W.lookOn, 'look on', false],
    [key('ArrowUp', 'ArrowUp', { ctrlKey: true }), W.gainUp, '', false],
    [key('a', 'KeyA'), 0, '', true],
    [key('a', 'KeyA', { ctrlKey: true }), 0, '', false],
    [key('a', 'KeyA', { metaKey: true }), 0, '', false],
    [key('+', 'Equal', { shiftKey: true }), 0, '', true],
  ];
  for (const [event, windowKey, action, text] of cases) {
    assert.equal(windowKeyAction(event, windowKey), action, `${event.key} as a window key`);
    assert.equal(typesText(event), text, `${event.key} types text`);
  }
});

test("the help card: the keys' list but the keys the browser keeps", () => {
  const list = 'a\tclouds mode\nF11, Alt+Enter\tfull screen on/off\nF12\tscreenshot\nF5, F6\tlooks\n';
  assert.deepEqual(helpRows(list), [
    ['a', 'clouds mode'],
    ['F11, Alt+Enter', 'full screen on/off'],
    ['F5, F6', 'looks'],
  ]);
});

test("the window keys' numbers are the C++ table's", { skip: noRules }, () => {
  assert.deepEqual(WINDOW_KEYS, rules.windowKeys);
});

test("the page's key codes and modifier bits are the C++ key table's", { skip: noRules }, () => {
  const page = { ...NAMED_KEYS, ...KEYPAD_CODES };
  assert.deepEqual(Object.keys(page).sort(), Object.keys(rules.keys).sort());
  for (const [name, code] of Object.entries(rules.keys)) assert.equal(page[name], code, name);
  const mods = {
    shift: modifiersOf({ shiftKey: true }),
    ctrl: modifiersOf({ ctrlKey: true }),
    alt: modifiersOf({ altKey: true }),
    altGraph: modifiersOf({ altKey: true, getModifierState: state(['AltGraph']) }),
    numLock: modifiersOf({ getModifierState: state(['NumLock']) }),
  };
  assert.deepEqual(mods, rules.modifiers);
});
