// The browser's keys as the live machine's key codes and modifier bits
// (platform/keys/key_map.h): the program's key table then decides what a key
// does, on the page as on the desktop.

const KEY_SCANCODE_BIT = 1 << 30;
const scan = (s) => s | KEY_SCANCODE_BIT;

// The browser's key names (KeyboardEvent.key) with a code of their own.
export const NAMED_KEYS = {
  Escape: 27, Enter: 13, Backspace: 8, Tab: 9, Delete: 127,
  F1: scan(58), F2: scan(59), F3: scan(60), F4: scan(61), F5: scan(62), F6: scan(63),
  F7: scan(64), F8: scan(65), F9: scan(66), F10: scan(67), F11: scan(68), F12: scan(69),
  Insert: scan(73), Home: scan(74), PageUp: scan(75), End: scan(77), PageDown: scan(78),
  ArrowRight: scan(79), ArrowLeft: scan(80), ArrowDown: scan(81), ArrowUp: scan(82),
};
// The keypad's keys, by where they are (KeyboardEvent.code).
export const KEYPAD_CODES = {
  NumpadEnter: scan(88), Numpad1: scan(89), Numpad2: scan(90), Numpad3: scan(91), Numpad4: scan(92),
  Numpad5: scan(93), Numpad6: scan(94), Numpad7: scan(95), Numpad8: scan(96), Numpad9: scan(97),
  Numpad0: scan(98), NumpadDecimal: scan(99),
};
export const MOD_LSHIFT = 0x0001;
export const MOD_LCTRL = 0x0040;
export const MOD_LALT = 0x0100;
export const MOD_RALT = 0x0200;
export const MOD_NUM = 0x1000;

// A keydown's key code: the keypad by position, named keys by name, letters
// and digits by position (so a layout's Shift or AltGr does not change them),
// other characters as themselves (ASCII only); 0 for the rest.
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

// The window's keys the machine leaves to the page: kaleido_key_down gives
// WINDOW_KEY_BASE plus one of these (the window key's number, key_map.h).
export const WINDOW_KEY_BASE = 16;
export const WINDOW_KEYS = { fullscreen: 1, screenshot: 2, help: 3, gainUp: 4, gainDown: 5, lookBack: 6, lookOn: 7 };
// Keys the browser keeps for itself: its own full screen and its tools.
export const BROWSER_KEYS = ['F11', 'F12'];

// What the page does with one of the window's keys the machine left to it
// (`windowKey`, a value of WINDOW_KEYS): Alt+Enter is the page's full
// screen, F5 and F6 its looks; F11 and F12 stay the browser's.
export function windowKeyAction(event, windowKey = WINDOW_KEYS.fullscreen) {
  if (BROWSER_KEYS.includes(event.key)) return '';
  if (windowKey === WINDOW_KEYS.fullscreen) return 'fullscreen';
  if (windowKey === WINDOW_KEYS.lookBack) return 'look back';
  if (windowKey === WINDOW_KEYS.lookOn) return 'look on';
  return '';
}

// The keys' list (platform/keys/key_help.cpp) as the page's help card:
// rows of [keys, summary], without those the browser keeps.
export function helpRows(text) {
  const rows = [];
  for (const line of text.split('\n')) {
    const [keys, summary] = line.split('\t');
    if (!summary) continue;
    const own = keys.split(', ').filter((k) => !BROWSER_KEYS.includes(k));
    if (own.length) rows.push([keys, summary]);
  }
  return rows;
}

// Whether a keydown also types text for the program: one character, and
// neither Ctrl nor Meta held (those are shortcuts, given by the keydown).
export function typesText(event) {
  return !event.ctrlKey && !event.metaKey && [...(event.key || '')].length === 1;
}
