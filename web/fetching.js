// What the page fetches or reads from a visitor's file, bounded: the program
// itself, whole files up to a stated size, and palette maps only as far as a
// map can reach.

// A map is read as far as the program reads one: 256 lines (and at most
// MAP_BYTES, which holds 256 lines of any map but one whose lines are mostly
// carriage returns or NULs), so an endless response ends the read at once.
export const MAP_LINES = 256;
export const MAP_BYTES = 1 << 20;
const CTRL_Z = 26;

export async function loadModule(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: ${response.status}`);
  if (WebAssembly.compileStreaming && response.headers.get('content-type') === 'application/wasm') {
    return WebAssembly.compileStreaming(response);
  }
  return WebAssembly.compile(await response.arrayBuffer());
}

// How far into `chunk` a map ends, given the lines before it: the index after
// its last byte, or -1 when it goes on. `state.lines` counts the lines seen.
export function mapEnd(chunk, state) {
  for (let i = 0; i < chunk.length; ++i) {
    if (chunk[i] === CTRL_Z) return i + 1;
    if (chunk[i] === 10 && ++state.lines === MAP_LINES) return i + 1;
  }
  return -1;
}

// Reads a stream of bytes until `stop(chunk)` says where it ends (or -1:
// on), or `limit` bytes have come; the rest is never read. Returns the bytes
// and whether the limit cut them short.
export async function readStream(stream, limit, stop = () => -1) {
  const reader = stream.getReader();
  const parts = [];
  let total = 0;
  let cut = false;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    let take = stop(value);
    if (take < 0) take = value.length;
    if (total + take > limit) {
      take = limit - total;
      cut = true;
    }
    parts.push(value.subarray(0, take));
    total += take;
    if (cut || take < value.length) {
      reader.cancel().catch(() => {});
      break;
    }
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return { bytes: out, cut };
}

// A map's bytes from a stream (a response's body, a dropped file's stream()).
export async function readMap(stream) {
  const state = { lines: 0 };
  return (await readStream(stream, MAP_BYTES, (chunk) => mapEnd(chunk, state))).bytes;
}

// A fetched file, whole: { bytes } or { error } ('missing' when it cannot be
// fetched, 'too large' over `limit` bytes, without reading it all).
export async function fetchFile(url, limit) {
  let response;
  try {
    response = await fetch(url);
  } catch (e) {
    return { error: 'missing' };
  }
  if (!response.ok) return { error: 'missing' };
  const length = Number(response.headers.get('content-length'));
  if (length > limit) {
    response.body && response.body.cancel().catch(() => {});
    return { error: 'too large' };
  }
  try {
    const { bytes, cut } = await readStream(response.body, limit + 1);
    return bytes.length > limit || cut ? { error: 'too large' } : { bytes };
  } catch (e) {
    return { error: 'missing' };
  }
}

// A map file from `url`, read only as far as a map can reach; null when it cannot be fetched.
export async function fetchMap(url) {
  try {
    const response = await fetch(url);
    if (!response.ok || !response.body) return null;
    return await readMap(response.body);
  } catch (e) {
    return null;
  }
}

// The last part of an address as a plain file name (a malformed escape is taken as it is).
export function fileName(url) {
  let last = String(url).split(/[?#]/)[0].split('/').pop() || 'input';
  try {
    last = decodeURIComponent(last);
  } catch (e) {
    // Not a valid escape: the characters themselves, made safe below.
  }
  return last.replace(/[^A-Za-z0-9._-]/g, '_') || 'input';
}
