// The page: the choice of input, one run of the program at a time on the
// canvas, the keys, dropped files and full screen.
import { fetchFile, readMap } from './fetching.js';
import { Inputs } from './inputs.js';
import { helpRows, keyCodeOf, modifiersOf, typesText, WINDOW_KEY_BASE, windowKeyAction } from './keys.js';
import {
  CLASSIC, LOOK_KEY, LOOK_MAP_NAMES, LOOKS_LIMIT, OWN, OWN_KEY, lookAfter, lookOrder, mapGivesColour, ownForStorage,
  ownFromStorage, parseLooks,
} from './looks.js';
import { renderPoster } from './poster.js';
import { ProgramRun } from './program.js';

// The palette maps by mode number, as the program names them.
export const MAP_NAMES = LOOK_MAP_NAMES;
// The canvas shows the program's screen, which has no transparency.
export const CANVAS_OPTIONS = { alpha: false };
const DEMO_LIMIT = 16 * 1024 * 1024;

// The program's line for a missing sound card, in the page's words; a map
// dropped on the page (`dropped`: map name -> the dropped file's name) by the
// name the visitor knows.
export function pageLine(line, dropped = new Map()) {
  if (line === 'Cannot initialize SB.') return 'There is no sound to draw: choose another input to start again.';
  let shown = line;
  for (const [map, file] of dropped) {
    shown = shown.split(`./${map}`).join(file === map ? `${file} (dropped)` : `${file} (dropped as ${map})`);
  }
  return shown;
}

// localStorage, or nothing where the browser refuses it.
function storage() {
  try {
    return window.localStorage || null;
  } catch (e) {
    return null;
  }
}

// The window's notice in the page's words: the no-sound hint's advice is
// the desktop's options, which a page has not.
export const PAGE_HINT = 'check that it is not muted or turned down; Ctrl+Up raises the gain, or choose another input';
export function pageNotice(text) {
  return text.startsWith('no sound from ') ? `${text.split('\n')[0]}:\n${PAGE_HINT}` : text;
}

export class Page {
  constructor(module) {
    this.canvas = document.getElementById('screen');
    this.context = this.canvas.getContext('2d', CANVAS_OPTIONS);
    this.image = null;
    this.status = document.getElementById('status');
    this.messages = document.getElementById('messages');
    this.fileInput = document.getElementById('file-input');
    this.run = null;
    this.runDone = null;
    this.running = 0; // runs started and not yet ended
    this.choices = 0; // every choice made, so an older one knows it was overtaken
    this.starting = Promise.resolve();
    this.inputs = new Inputs((samples) => {
      if (this.run && !this.run.finished && this.run.instance) this.run.audio(samples);
    });
    this.maps = new Map();
    this.framesDrawn = 0;
    this.module = module;
    this.autoGain = document.getElementById('auto-gain');
    this.osd = {
      status: document.getElementById('osd-status'),
      notice: document.getElementById('osd-notice'),
      help: document.getElementById('osd-help'),
    };
    this.helpFilled = false;
    this.looks = new Map(); // the shipped looks
    this.look = CLASSIC;
    this.own = null; // the visitor's look: map name -> bytes
    this.droppedFiles = new Map(); // map name -> the name of the file dropped for it
    this.lookSelect = document.getElementById('look');
  }

  // The shipped looks, and the look chosen on an earlier visit.
  async loadLooks() {
    const { bytes } = await fetchFile(new URL('looks.bin', import.meta.url), LOOKS_LIMIT);
    if (bytes) this.looks = parseLooks(bytes);
    const store = storage();
    this.own = store ? ownFromStorage(store.getItem(OWN_KEY)) : null;
    const remembered = store && store.getItem(LOOK_KEY);
    this.fillLooks();
    if (remembered && lookOrder(this.looks, this.own).includes(remembered)) this.setLook(remembered, false);
  }

  fillLooks() {
    this.lookSelect.replaceChildren();
    for (const name of lookOrder(this.looks, this.own)) {
      this.lookSelect.add(new Option(name === OWN ? 'your own (dropped maps)' : name, name));
    }
    this.lookSelect.value = this.look;
  }

  // The maps of a look, as the program's files (classic: none, the program's own).
  mapsOf(name) {
    if (name === OWN && this.own) return this.own;
    return this.looks.get(name) || new Map();
  }

  // A look at once: its maps become the program's, which reads them again
  // and recolours the screen without restarting the mode; the window's
  // notice names it. `remember`: kept for the next visit.
  setLook(name, remember = true) {
    this.look = name;
    this.maps.clear();
    for (const [map, bytes] of this.mapsOf(name)) this.maps.set(map, bytes);
    this.lookSelect.value = name;
    const store = storage();
    if (remember && store) {
      try {
        store.setItem(LOOK_KEY, name);
      } catch (e) {
        // Storage full or refused: the look holds for this visit.
      }
    }
    const run = this.run;
    if (run && run.suspended()) {
      run.instance.exports.kaleido_reload_palettes();
      run.message(`look ${name === OWN ? 'your own' : name}`);
      if (run.instance.exports.kaleido_frame_allowed()) run.present();
    } else if (!run || run.finished) {
      this.poster().catch(() => {});
    }
  }

  // What the window would show over the picture, as the page's text beside
  // the screen reader's live region (never in the canvas).
  showDisplay(run) {
    const shown = run && !run.finished && run.instance ? run.display() : { status: '', notice: '', help: '' };
    const set = (element, text) => {
      if (element.textContent !== text) element.textContent = text;
    };
    set(this.osd.status, shown.status);
    set(this.osd.notice, pageNotice(shown.notice));
    if (shown.help && !this.helpFilled) this.fillHelp(run);
    this.osd.help.hidden = !shown.help;
    if (this.autoGain && run && run.instance && !run.finished) {
      this.autoGain.checked = run.instance.exports.kaleido_gain_automatic() === 1;
    }
  }

  // The help card, once: the keys' list as the program has it.
  fillHelp(run) {
    const body = this.osd.help.querySelector('tbody');
    for (const [keys, summary] of helpRows(run.cString(run.instance.exports.kaleido_key_help()))) {
      const row = body.insertRow();
      const key = document.createElement('th');
      key.scope = 'row';
      key.textContent = keys;
      row.append(key);
      row.insertCell().textContent = summary;
    }
    this.helpFilled = true;
  }

  say(text) {
    this.status.textContent = text;
  }

  drawFrame(ptr, run) {
    this.paint(ptr, run);
    ++this.framesDrawn;
    if (!this.firstFrameMarked) {
      this.firstFrameMarked = true;
      performance.mark('kaleidoscope-first-frame');
    }
  }

  paint(ptr, run) {
    // The program's own RGBA buffer, wrapped rather than copied (again when its memory grew).
    const memory = run.memory();
    if (!this.image || this.imageMemory !== memory || this.imagePtr !== ptr) {
      this.image = new ImageData(new Uint8ClampedArray(memory, ptr, 640 * 480 * 4), 640, 480);
      this.imageMemory = memory;
      this.imagePtr = ptr;
    }
    this.context.putImageData(this.image, 0, 0);
  }

  // The picture before any choice (and again for new palettes while nothing runs).
  async poster() {
    let module;
    try {
      module = await this.module;
    } catch (e) {
      return; // the page says so when a choice is made
    }
    const ticket = this.choices;
    const run = await renderPoster(module, this.maps, (r) => {
      if (ticket !== this.choices || (this.run && !this.run.finished)) return; // a choice came first
      this.paint(r.instance.exports.kaleido_frame_rgba(), r);
      this.posterShown = true;
      performance.mark('kaleidoscope-poster');
    });
    return run;
  }

  fit() {
    const box = document.getElementById('stage').getBoundingClientRect();
    const scale = Math.min(box.width / 640, box.height / 480);
    this.canvas.style.width = `${Math.floor(640 * scale)}px`;
    this.canvas.style.height = `${Math.floor(480 * scale)}px`;
  }

  // A run whose lines show under the canvas (`shown` words them for the page).
  newRun(module, options, shown = (l) => l) {
    const lines = [];
    const run = new ProgramRun(module, {
      ...options,
      page: {
        line: (l) => {
          lines.push(shown(l));
          this.messages.textContent = lines.join('\n');
        },
        frame: (ptr, r) => this.drawFrame(ptr, r),
      },
    });
    run.lines = lines;
    return run;
  }

  async demo() {
    const { bytes } = await fetchFile(new URL('demo.wav', import.meta.url), DEMO_LIMIT);
    return bytes ? new Blob([bytes]) : null;
  }

  // A choice of input: the running program ends first, and only the newest
  // of choices made in quick succession starts. Resolves with the run's status.
  start(choice, file) {
    const ticket = ++this.choices;
    const opened = this.starting.then(() => (ticket === this.choices ? this.open(ticket, choice, file) : null));
    this.starting = opened.catch(() => null);
    return opened.then((run) => (run ? this.finish(run) : null));
  }

  // Ends the running program and opens the chosen input: the new run, or
  // null when a newer choice overtook this one.
  async open(ticket, choice, file) {
    if (this.run && !this.run.finished) {
      this.run.stop();
      await this.runDone;
    }
    if (ticket !== this.choices) return null;
    this.lastChoice = { choice, file };
    this.say('Starting…');
    this.messages.textContent = '';
    const blob = choice === 'demo' ? await this.demo() : file;
    const env = await this.inputs.open(choice, blob, () => this.run && this.run.stop());
    let module;
    try {
      module = await this.module;
    } catch (e) {
      this.inputs.release();
      this.say(`Cannot load the program (kaleidoscope.wasm): ${e.message}`);
      return null;
    }
    if (ticket !== this.choices) {
      this.inputs.release();
      return null;
    }
    const args = this.autoGain && this.autoGain.checked ? ['--auto-gain'] : [];
    return this.begin(this.newRun(module, { args, env, files: this.maps }, (l) => pageLine(l, this.droppedFiles)), ticket, env);
  }

  begin(run, ticket, env) {
    run.ticket = ticket;
    this.run = run;
    this.framesDrawn = 0;
    document.body.classList.add('running');
    document.body.classList.remove('stopped');
    this.canvas.focus();
    this.inputs.begin();
    this.say(
      env.KALEIDO_INPUT_RATE
        ? 'Running. Keys: a, b, c, F2, F3, Up, Down; Ctrl+Up, Ctrl+Down gain; F1 help; F5, F6 looks; Alt+Enter full screen; Esc stops.'
        : '',
    );
    const animate = () => {
      if (run.finished) {
        if (this.run === run) this.showDisplay(null);
        return;
      }
      if (run.suspended()) {
        if (run.instance.exports.kaleido_frame_allowed()) run.present();
        this.showDisplay(run);
      }
      requestAnimationFrame(animate);
    };
    ++this.running;
    this.runDone = run.start().then(
      (status) => status,
      (e) => {
        run.lines.push(`The program failed: ${e.message}`);
        this.messages.textContent = run.lines.join('\n');
        return -1;
      },
    );
    this.runDone.then(() => --this.running);
    requestAnimationFrame(animate);
    return run;
  }

  // After the run's end: "Stopped" only when no other choice is on its way.
  async finish(run) {
    const status = await this.runDone;
    if (this.run === run && run.ticket === this.choices) {
      this.inputs.release();
      document.body.classList.remove('running');
      document.body.classList.add('stopped');
      this.say(status === 0 ? 'Stopped. Choose an input to start again.' : 'Choose another input to start again.');
      window.kaleidoscopeStatus = status;
    }
    return status;
  }

  onKey(event) {
    const run = this.run;
    if (!run || run.finished || !run.instance) return;
    const mods = modifiersOf(event);
    const code = keyCodeOf(event);
    let taken = code !== 0 ? run.keyDown(code, mods, event.repeat) : 0;
    if (taken >= WINDOW_KEY_BASE) {
      const action = windowKeyAction(event, taken - WINDOW_KEY_BASE);
      if (action) event.preventDefault();
      if (action === 'fullscreen' && !event.repeat) this.fullscreen();
      if (action.startsWith('look') && !event.repeat) this.stepLook(action === 'look on' ? 1 : -1);
      return;
    }
    if (taken === 2) {
      event.preventDefault();
      return;
    }
    if (typesText(event) && run.text(event.key, mods)) taken = 1;
    if (taken) event.preventDefault();
  }

  // A dropped map becomes part of the visitor's own look: the look on the
  // screen with this map in place of its namesake (any other name: the
  // palette of the mode on the screen). One that gives no colour is not
  // taken: the picture keeps its palette, and the warning names the file.
  async dropMap(file) {
    const bytes = await readMap(file.stream());
    let name = file.name.toLowerCase();
    if (!MAP_NAMES.includes(name)) {
      const mode = this.run && this.run.instance ? this.run.instance.exports.kaleido_current_mode() : 2;
      name = MAP_NAMES[mode] || 'colshift.map';
    }
    if (!mapGivesColour(bytes)) {
      const line = `kaleidoscope: warning: ${file.name} gives no colour (no line of numbers), so the palette stays as it was`;
      this.messages.textContent = this.run && this.run.lines ? [...this.run.lines, line].join('\n') : line;
      if (this.run && this.run.lines) this.run.lines.push(line);
      this.say(`${file.name} was not used: it gives no colour.`);
      return;
    }
    const own = new Map(this.maps);
    own.set(name, bytes);
    this.own = own;
    this.droppedFiles.set(name, file.name);
    const store = storage();
    const kept = ownForStorage(own);
    if (store && kept) {
      try {
        store.setItem(OWN_KEY, kept);
      } catch (e) {
        // Not remembered: the look holds for this visit.
      }
    }
    this.fillLooks();
    this.setLook(OWN);
    this.say(`${name} replaced by ${file.name}: your own look.`);
  }

  async dropped(files) {
    for (const f of files) {
      if (/\.map$/i.test(f.name)) await this.dropMap(f);
    }
    const sound = [...files].find((f) => !/\.map$/i.test(f.name));
    if (sound) await this.start('file', sound);
  }

  // F5 and F6: the previous or the next look.
  stepLook(steps) {
    this.setLook(lookAfter(lookOrder(this.looks, this.own), this.look, steps));
  }

  fullscreen() {
    const target = document.getElementById('stage');
    if (document.fullscreenElement) document.exitFullscreen();
    else if (target.requestFullscreen) target.requestFullscreen().catch(() => {});
  }

  // index.html?embed: the canvas alone on black, with the keys, for a
  // streaming program's browser source or a page of one's own. `source`
  // (demo, microphone or tab; demo by default) starts at once, or at a click
  // where the browser waits for one; `look` chooses the look.
  async embed(params) {
    document.body.classList.add('embed');
    const choice = ['demo', 'microphone', 'tab'].includes(params.get('source')) ? params.get('source') : 'demo';
    this.canvas.addEventListener('click', () => {
      if (!this.run || this.run.finished) this.start(choice);
    });
    await this.looksLoaded;
    const look = params.get('look');
    if (look && lookOrder(this.looks, this.own).includes(look)) this.setLook(look, false);
    return this.start(choice);
  }

  wire() {
    const on = (id, f) => document.getElementById(id).addEventListener('click', f);
    on('choose-microphone', () => this.start('microphone'));
    on('choose-tab', () => this.start('tab'));
    on('choose-demo', () => this.start('demo'));
    on('choose-file', () => this.fileInput.click());
    on('fullscreen', () => this.fullscreen());
    this.lookSelect.addEventListener('change', () => this.setLook(this.lookSelect.value));
    this.autoGain.addEventListener('change', () => {
      const run = this.run;
      if (run && !run.finished && run.instance) run.instance.exports.kaleido_auto_gain(this.autoGain.checked ? 1 : 0);
    });
    this.fileInput.addEventListener('change', async () => {
      const f = this.fileInput.files[0];
      this.fileInput.value = '';
      if (f) await this.dropped([f]);
    });
    this.canvas.addEventListener('keydown', (e) => this.onKey(e));
    this.canvas.addEventListener('dblclick', () => this.fullscreen());
    document.addEventListener('dragover', (e) => e.preventDefault());
    document.addEventListener('drop', (e) => {
      e.preventDefault();
      if (e.dataTransfer && e.dataTransfer.files.length) this.dropped(e.dataTransfer.files);
    });
    if (!navigator.mediaDevices || !navigator.mediaDevices.getDisplayMedia) {
      document.getElementById('choose-tab').hidden = true;
    }
    addEventListener('resize', () => this.fit());
    document.addEventListener('fullscreenchange', () => this.fit());
    this.fit();
    this.looksLoaded = this.loadLooks().catch(() => {});
    this.looksLoaded.then(() => this.look === CLASSIC && this.poster()).catch(() => {});
  }
}
