// The picture before any choice: the program itself, headless on the page's
// virtual clock, draws a few seconds of a sound made here (the demo's kind
// of chord: it glides and beats), silently. Nothing is fetched for it, so
// the page stays as small as it was, and the picture is the program's own.
import { ProgramRun } from './program.js';
import { cardWav } from './wav.js';

export const POSTER_RATE_HZ = 22050;
export const POSTER_SECONDS = 2;
// The frame shown: the end of the sound.
export const POSTER_FRAMES = POSTER_SECONDS * 60;
export const POSTER_NAME = 'poster.wav';

// The poster's sound as card samples: three voices that glide against each
// other under a slow swell, so the figure sweeps its range of angles.
export function posterSamples() {
  const count = POSTER_RATE_HZ * POSTER_SECONDS;
  const out = new Uint8Array(count);
  const phases = [0, 0, 0];
  for (let i = 0; i < count; ++i) {
    const t = i / POSTER_RATE_HZ;
    const swell = 0.55 + 0.45 * Math.sin(2 * Math.PI * 0.23 * (t + 1.5));
    const freqs = [110 * (1 + 0.25 * t), 164.8, 277.2 * (1 + 0.1 * Math.sin(t))];
    let value = 0;
    for (let k = 0; k < 3; ++k) {
      phases[k] += (2 * Math.PI * freqs[k]) / POSTER_RATE_HZ;
      value += Math.sin(phases[k]) / 3;
    }
    out[i] = Math.max(0, Math.min(255, Math.round(128 + 127 * swell * value)));
  }
  return out;
}

// The program's command line and files for the poster (`maps`: the palettes the page uses).
export function posterRunOptions(maps) {
  const files = new Map(maps);
  files.set(POSTER_NAME, cardWav(posterSamples(), POSTER_RATE_HZ));
  return { args: ['--headless', '--input', POSTER_NAME, '--frames', String(POSTER_FRAMES)], files };
}

// Runs the poster to its end and hands its last frame to `show(run)`; the
// run's own progress frames are not shown. Resolves with the run.
export async function renderPoster(module, maps, show) {
  const run = new ProgramRun(module, { ...posterRunOptions(maps), page: {} });
  await run.start();
  show(run);
  return run;
}
