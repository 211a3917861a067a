// kaleidoscope in a page: loads the program (kaleidoscope.wasm) and starts
// the page (page.js), the canvas alone when the address says embed, or the
// deterministic mode when it asks for it (deterministic.js). A browser that lacks what the page needs is told so.
import { deterministic, refuse } from './deterministic.js';
import { loadModule } from './fetching.js';
import { Page } from './page.js';

function unsupported(isDeterministic) {
  if (typeof WebAssembly !== 'object') return 'This page needs WebAssembly, which this browser does not offer.';
  if (isDeterministic) return '';
  if (typeof AudioWorkletNode !== 'function') {
    if (!window.isSecureContext) {
      return 'Browsers give sound to pages from https:// or from this computer (localhost) only: open the page so.';
    }
    return 'This page needs AudioWorklet (Web Audio), which this browser does not offer.';
  }
  return '';
}

// The site kept for visits with no network (sw.js), once the page has loaded.
function keepSite() {
  if (!('serviceWorker' in navigator) || !window.isSecureContext) return;
  const register = () => navigator.serviceWorker.register('sw.js').catch(() => {});
  if (document.readyState === 'complete') register();
  else addEventListener('load', register);
}

const params = new URLSearchParams(location.search);
const why = unsupported(params.has('headless'));
if (why) {
  document.getElementById('status').textContent = why;
  document.body.classList.add('unsupported');
} else {
  keepSite();
  const module = loadModule(new URL('kaleidoscope.wasm', import.meta.url));
  module.catch(() => {});
  const page = new Page(module);
  window.kaleidoscopePage = page;
  if (params.has('headless')) {
    deterministic(page, params).catch((e) => refuse(page, `kaleidoscope: the page failed: ${e.message || e}`, -1));
  } else {
    page.wire();
    if (params.has('embed')) page.embed(params).catch(() => {});
  }
}
