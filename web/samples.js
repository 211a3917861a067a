// The sound's arithmetic the page shares with the program's machines: a
// decoded sample back to 16 bits, a frame's channels mixed to one, the card's
// sample, and the live capture's period. Also loaded by the audio worklet.

// Decoders (and capture) give a 16-bit sample s as s / 32768, so this is
// exact for 16-bit sources.
export function int16FromDecoded(x) {
  return Math.max(-32768, Math.min(32767, Math.round(x * 32768)));
}

// The mean of `count` 16-bit samples summing to `sum`, rounded down (toward
// minus infinity, not toward zero), so the mean is symmetric around silence.
export function channelMean(sum, count) {
  return sum >= 0 ? Math.trunc(sum / count) : -Math.trunc((-sum + count - 1) / count);
}

// A mono 16-bit sample as the card's 8-bit sample: its high byte plus 128.
export function cardSampleOf(mono) {
  return (mono + 32768) >> 8;
}

// Smallest power of two >= rate / 100 (a period of about 10 ms), at most 32768.
export function capturePeriod(rateHz) {
  const want = Math.max(1, Math.floor(rateHz / 100));
  let n = 1;
  while (n < want && n < 32768) n <<= 1;
  return n;
}
