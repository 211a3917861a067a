// The looks in the page: the shipped ones (looks.bin, made by
// tools/pack_looks.py from data/looks/), classic (the program's built-in
// maps) and the visitor's own, made of the maps dropped on the page over the
// look they were dropped on. A look reaches the program as its three map
// files in the program's current directory.

export const CLASSIC = 'classic';
export const OWN = 'own'; // the visitor's look
export const LOOK_MAP_NAMES = ['clouds.map', 'default.map', 'colshift.map'];
const ENTRY_BYTES = 256 * 3;
export const LOOKS_LIMIT = 1 << 20;
// Where the page remembers the look chosen, and the visitor's own.
export const LOOK_KEY = 'kaleidoscope.look';
export const OWN_KEY = 'kaleidoscope.own-look';
// Maps larger than this are used but not remembered.
const REMEMBERED_BYTES = 64 * 1024;

const textEncoder = new TextEncoder();

// Bytes as a string of the same character codes (in pieces: a spread of a
// large array would overflow the stack).
function latin1(bytes) {
  let out = '';
  for (let i = 0; i < bytes.length; i += 8192) out += String.fromCharCode(...bytes.subarray(i, i + 8192));
  return out;
}

// One map's 256 entries as the map file's text: "R G B" a line.
export function mapText(values) {
  const lines = [];
  for (let i = 0; i < values.length; i += 3) lines.push(`${values[i]} ${values[i + 1]} ${values[i + 2]}\n`);
  return textEncoder.encode(lines.join(''));
}

// looks.bin: Map of name -> Map of map file name -> the file's bytes. A
// cut or damaged file gives the looks before the damage.
export function parseLooks(bytes) {
  const looks = new Map();
  let at = 0;
  while (at < bytes.length) {
    const end = bytes.indexOf(10, at);
    if (end < 0 || end - at > 64 || end + 1 + 3 * ENTRY_BYTES > bytes.length) break;
    const name = latin1(bytes.subarray(at, end));
    if (!/^[A-Za-z0-9._-]+$/.test(name)) break;
    at = end + 1;
    const maps = new Map();
    for (const mapName of LOOK_MAP_NAMES) {
      const values = new Uint8Array(ENTRY_BYTES);
      const previous = [0, 0, 0];
      for (let i = 0; i < ENTRY_BYTES; ++i) {
        previous[i % 3] = (previous[i % 3] + bytes[at + i]) & 0xff;
        values[i] = previous[i % 3];
      }
      maps.set(mapName, mapText(values));
      at += ENTRY_BYTES;
    }
    looks.set(name, maps);
  }
  return looks;
}

// The looks in the order F5 and F6 go through them, as --list-looks lists
// them: classic, the shipped ones by name, then the visitor's own if there is one.
export function lookOrder(shipped, own) {
  return [CLASSIC, ...[...shipped.keys()].sort(), ...(own ? [OWN] : [])];
}

// The look `steps` on from `current` (a look that is gone: from classic).
export function lookAfter(order, current, steps) {
  const at = Math.max(0, order.indexOf(current));
  return order[(((at + steps) % order.length) + order.length) % order.length];
}

// Whether the program would take a colour from a map: it has a line, and a
// line (of the 256 it reads) whose first number scans. A map that gives none
// would be passed over by the program (the picture would lose its look), so
// the page keeps the one it has.
export function mapGivesColour(bytes) {
  let lines = 0;
  let start = 0;
  for (let i = 0; i <= bytes.length && lines < 256; ++i) {
    const end = i === bytes.length || bytes[i] === 10 || bytes[i] === 26;
    if (!end) continue;
    if (i > start || (i < bytes.length && bytes[i] === 10)) {
      ++lines;
      let line = latin1(bytes.subarray(start, Math.min(i, start + 79))).replace(/\r/g, '');
      if (line.includes('\0')) line = line.slice(0, line.indexOf('\0'));
      if (/^[ \t\n\v\f\r]*[+-]?[0-9]/.test(line)) return true;
    }
    if (i < bytes.length && bytes[i] === 26) break;
    start = i + 1;
  }
  return false;
}

// The visitor's own look for storage: its maps as text (null when too large to keep).
export function ownForStorage(own) {
  const out = {};
  for (const [name, bytes] of own) {
    if (bytes.length > REMEMBERED_BYTES) return null;
    out[name] = latin1(bytes);
  }
  return JSON.stringify(out);
}

// The visitor's own look from storage: a Map, or null when there is none or it is damaged.
export function ownFromStorage(text) {
  try {
    const stored = JSON.parse(text);
    if (!stored || typeof stored !== 'object') return null;
    const own = new Map();
    for (const name of LOOK_MAP_NAMES) {
      if (typeof stored[name] === 'string' && stored[name].length <= REMEMBERED_BYTES) {
        own.set(name, Uint8Array.from(stored[name], (c) => c.charCodeAt(0) & 0xff));
      }
    }
    return own.size ? own : null;
  } catch (e) {
    return null;
  }
}
