// The deterministic mode (index.html?headless&input=...&keys=...&frames=...&maps=DIR, and
// gain=X or auto-gain as the desktop's --gain and --auto-gain):
// the headless machine's run in the page, bit for bit, as fast as the tab can.
import { fetchFile, fetchMap, fileName } from './fetching.js';
import { MAP_NAMES } from './page.js';
import { DECODE_LIMIT } from './player.js';
import { cardSamplesOf, cardWav, exactPcm, isCardWav, memoryReader, monoOfPcm, wavLayout, wavRate, wideWav } from './wav.js';

// The most of an input the page holds: the program reads its input whole.
export const INPUT_LIMIT = 256 * 1024 * 1024;
const MIB = 1024 * 1024;

// The input as the program's file: the card's own format as it is, integer
// PCM WAV mixed here to the desktop's 16-bit mono samples, others through the
// browser's decoder at the file's own rate (so nothing is resampled). { bytes } (none: the program says it cannot open it) or { error }.
async function inputFile(url) {
  if (!url) return {};
  const { bytes, error } = await fetchFile(url, INPUT_LIMIT);
  if (error === 'too large') return { error: `is too large for the page (over ${INPUT_LIMIT / MIB} MiB)` };
  if (!bytes || isCardWav(bytes)) return { bytes };
  const layout = await wavLayout(memoryReader(bytes), bytes.length);
  if (exactPcm(layout)) {
    const data = bytes.subarray(layout.dataStart, layout.dataStart + layout.dataBytes);
    return { bytes: wideWav(monoOfPcm(data, layout), layout.rateHz) };
  }
  if (bytes.length > DECODE_LIMIT) {
    return { error: `is too large for the page's decoder (over ${DECODE_LIMIT / MIB} MiB; 8-bit mono WAV up to ${INPUT_LIMIT / MIB} MiB)` };
  }
  try {
    const context = new OfflineAudioContext(1, 1, wavRate(bytes) || 48000);
    const buffer = await context.decodeAudioData(bytes.buffer.slice(0));
    return { bytes: cardWav(cardSamplesOf(buffer), buffer.sampleRate) };
  } catch (e) {
    return { bytes }; // the program says why it cannot read it
  }
}

function argsOf(params, name) {
  const args = ['--headless', '--input', name];
  if (params.has('keys')) args.push('--keys', params.get('keys'));
  if (params.has('frames')) args.push('--frames', params.get('frames'));
  if (params.has('gain')) args.push('--gain', params.get('gain'));
  if (params.has('auto-gain')) args.push('--auto-gain');
  return args;
}

// Runs the program as the address says; the result is window.kaleidoscopeResult.
export async function deterministic(page, params) {
  document.body.classList.add('deterministic');
  const module = await page.module;
  const inputUrl = params.get('input') || '';
  const name = fileName(inputUrl);
  const files = new Map();
  const input = await inputFile(inputUrl);
  if (input.error) return refuse(page, `kaleidoscope: input ${name} ${input.error}`);
  if (input.bytes) files.set(name, input.bytes);
  const dir = params.get('maps');
  if (dir !== null) {
    for (const map of MAP_NAMES) {
      const b = await fetchMap(`${dir.replace(/\/$/, '')}/${map}`);
      if (b) files.set(map, b);
    }
  }
  const run = page.newRun(module, { args: argsOf(params, name), files });
  page.lastRun = run;
  page.say('Rendering…');
  const began = performance.now();
  const status = await run.start();
  run.present();
  const ms = performance.now() - began;
  window.kaleidoscopeResult = { status, pixels: run.pixels(), dac: run.dac(), messages: run.lines, ms };
  page.say(`Done (status ${status}) in ${Math.round(ms)} ms.`);
  document.title = 'kaleidoscope: done';
}

// A run the page cannot start: its reason on the page, and by default status
// 1, as for an input that cannot be read (-1: the page itself failed).
export function refuse(page, line, status = 1) {
  page.messages.textContent = line;
  window.kaleidoscopeResult = { status, pixels: new Uint8Array(0), dac: new Uint8Array(0), messages: [line], ms: 0 };
  page.say(`Done (status ${status}).`);
  document.title = 'kaleidoscope: done';
}
