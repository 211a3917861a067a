// The page's sound inputs: the microphone, a tab's or the screen's sound, a
// file or the demo, each through the audio worklet (tap.js) into the running
// program. Each gives the environment that tells the machine about it.
import { FilePlayer } from './player.js';
import { capturePeriod } from './samples.js';

const noInput = (why) => ({ KALEIDO_INPUT_ERROR: why });

function mediaError(choice, e) {
  const why = e && e.name === 'NotAllowedError' ? 'permission refused' : e && e.name === 'NotFoundError' ? 'no such device' : e && e.message;
  return noInput(`${choice === 'tab' ? 'tab sound' : 'microphone'}: ${why}`);
}

// What the window's display calls the input, and whether it is a capture
// (the no-sound hint is for those).
export function inputNamed(choice, blob) {
  if (choice === 'microphone') return { KALEIDO_INPUT_NAME: 'the microphone', KALEIDO_INPUT_CAPTURING: '1' };
  if (choice === 'tab') return { KALEIDO_INPUT_NAME: "the tab's sound", KALEIDO_INPUT_CAPTURING: '1' };
  if (choice === 'demo') return { KALEIDO_INPUT_NAME: 'the demo' };
  return { KALEIDO_INPUT_NAME: (blob && blob.name) || 'the file' };
}

export class Inputs {
  // `deliver(samples)` takes each period of 16-bit mono samples.
  constructor(deliver) {
    this.deliver = deliver;
    this.audio = null;
    this.audioReady = null;
    this.stream = null;
    this.player = null;
    this.sourceNode = null;
    this.tapNode = null;
  }

  // The page's one audio context, its worklet loaded (once, however many ask at a time).
  async openAudio() {
    if (!this.audioReady) {
      this.audio = new AudioContext({ latencyHint: 'interactive' });
      this.audioReady = this.audio.audioWorklet.addModule(new URL('tap.js', import.meta.url));
    }
    await this.audioReady;
    if (this.audio.state !== 'running') await this.audio.resume();
    return this.audio;
  }

  tap() {
    const node = new AudioWorkletNode(this.audio, 'kaleido-tap', {
      numberOfInputs: 1,
      numberOfOutputs: 0,
      processorOptions: { period: capturePeriod(this.audio.sampleRate) },
    });
    node.port.onmessage = (e) => this.deliver(e.data);
    return node;
  }

  release() {
    if (this.player) {
      this.player.stop();
      this.player = null;
    }
    if (this.stream) {
      for (const t of this.stream.getTracks()) t.stop();
      this.stream = null;
    }
    if (this.tapNode) {
      this.tapNode.port.onmessage = null;
      this.tapNode.disconnect();
      this.tapNode = null;
    }
    if (this.sourceNode) {
      this.sourceNode.disconnect();
      this.sourceNode = null;
    }
  }

  async openStream(choice) {
    if (choice === 'microphone') {
      return navigator.mediaDevices.getUserMedia({
        audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
      });
    }
    const stream = await navigator.mediaDevices.getDisplayMedia({ video: true, audio: true, systemAudio: 'include' });
    if (stream.getAudioTracks().length === 0) {
      for (const t of stream.getTracks()) t.stop();
      return null;
    }
    return stream;
  }

  // `blob` is the file to play (the demo's bytes, or a visitor's File);
  // `onEnd` runs at its end.
  async open(choice, blob, onEnd) {
    this.release();
    let audio;
    try {
      audio = await this.openAudio();
    } catch (e) {
      return noInput(`no sound in this browser (${e.message})`);
    }
    if (choice === 'microphone' || choice === 'tab') {
      try {
        this.stream = await this.openStream(choice);
      } catch (e) {
        return mediaError(choice, e);
      }
      if (!this.stream) return noInput('the shared tab or screen has no sound (tick "share audio")');
      this.sourceNode = audio.createMediaStreamSource(this.stream);
      this.tapNode = this.tap();
      this.sourceNode.connect(this.tapNode);
    } else {
      const what = choice === 'demo' ? 'the demo input' : 'the file';
      if (!blob) return noInput(`cannot read ${what}`);
      this.tapNode = this.tap();
      // The demo goes on until another choice or Esc.
      const loop = choice === 'demo';
      const { player, error } = await FilePlayer.open(audio, blob, { speakers: audio.destination, tap: this.tapNode }, loop);
      if (error) {
        this.release();
        return noInput(`cannot read ${what}: ${error}`);
      }
      this.player = player;
      this.player.onended = onEnd;
    }
    return { KALEIDO_INPUT_RATE: String(Math.round(audio.sampleRate)), ...inputNamed(choice, blob) };
  }

  // The input starts with the run (a file plays from its start).
  begin() {
    if (this.player) this.player.start();
  }
}
