#!/usr/bin/env python3
"""Writes data/demo.wav: a few seconds of synthetic music for the README's pictures and the benchmarks.

A chord that glides and beats, with a little noise, so the figure sweeps
through its whole range of angles and amplitudes. 8-bit unsigned mono at
22,050 Hz keeps the file small; it is generated, not recorded.
"""
import math
import os
import random
import sys
import wave

RATE = 22050
SECONDS = 6


def main(path):
    rng = random.Random(1984)
    samples = bytearray()
    phases = [0.0, 0.0, 0.0]
    for i in range(RATE * SECONDS):
        t = i / RATE
        swell = 0.55 + 0.45 * math.sin(2 * math.pi * 0.23 * t)
        freqs = (110 * (1 + 0.5 * t / SECONDS), 164.8, 277.2 * (1 + 0.1 * math.sin(t)))
        value = 0.0
        for k, f in enumerate(freqs):
            phases[k] += 2 * math.pi * f / RATE
            value += math.sin(phases[k]) / 3
        value = swell * value + 0.06 * (rng.random() - 0.5)
        samples.append(max(0, min(255, int(round(128 + 127 * value)))))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(RATE)
        w.writeframes(bytes(samples))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "data", "demo.wav"))
