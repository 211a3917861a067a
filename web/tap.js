// The page's audio worklet: the input, its channels mixed to their mean, in
// periods of 16-bit mono samples posted to the page.
import { channelMean, int16FromDecoded } from './samples.js';

export class KaleidoTap extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.period = options.processorOptions.period;
    this.block = new Int16Array(this.period);
    this.filled = 0;
  }

  process(inputs) {
    const input = inputs[0];
    if (!input || input.length === 0) return true;
    const n = input[0].length;
    for (let i = 0; i < n; ++i) {
      let sum = 0;
      // The browser's float is a 16-bit device sample s as s / 32768: s again.
      for (let c = 0; c < input.length; ++c) sum += int16FromDecoded(input[c][i]);
      this.block[this.filled++] = channelMean(sum, input.length);
      if (this.filled === this.period) {
        this.port.postMessage(this.block);
        this.block = new Int16Array(this.period);
        this.filled = 0;
      }
    }
    return true;
  }
}

registerProcessor('kaleido-tap', KaleidoTap);
