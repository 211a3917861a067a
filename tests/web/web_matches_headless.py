"""The page's deterministic mode draws what the headless machine draws: same exit status, same
pixels, same DAC, on scenarios through every mode, trail lengths up and down, curve toggles,
colour-shift rotations, quirky map files, and inputs that end early or cannot be read."""
import math
import os
import random
import shutil
import subprocess
import struct
import sys
import tempfile
import urllib.parse
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import lib_browser  # noqa: E402
import lib_kpng  # noqa: E402

BINARY, SITE = os.path.abspath(sys.argv[1]), sys.argv[2]
MAP_CORPUS = os.path.join(HERE, "..", "..", "fuzz", "corpus", "fuzz_map_file")
lib_browser.require_site(SITE)

# (name, input, key script or None, frames or None, map folder or None[, level options]); the level
# options are (name, value or None), the page's address parameter and the desktop's --name.
SCENARIOS = [
    ("colour shift, the start mode", "tone.wav", None, 90, None),
    ("clouds", "tone.wav", "0=a", 60, None),
    ("default mode", "tone.wav", "0=c", 60, None),
    ("clouds, trail up three times", "noise.wav", "0=a,0.2=up,0.3=up,0.4=up", 60, None),
    ("default mode, trail down twice", "tone.wav", "0=c,0.1=down,0.2=down", 60, None),
    ("clouds, curve toggled", "tone.wav", "0=a,0.1=f3,0.2=up", 60, None),
    ("colour shift, curve and trail", "tone.wav", "0.1=f3,0.2=down,0.5=f2,0.6=up,0.7=up", 60, None),
    ("colour shift rotating for five seconds", "demo.wav", None, 300, None),
    ("every mode in turn", "demo.wav", "0.3=a,0.6=c,0.9=b,1.2=a,1.3=down", 90, None),
    ("quirky map files", "tone.wav", "0.2=a,0.4=c,0.6=b", 60, "quirky"),
    ("one map file of three", "tone.wav", "0=c", 30, "partial"),
    ("input at 44.1 kHz ends before the frame limit", "short44k.wav", None, 600, None),
    ("Esc from the script", "tone.wav", "0.25=esc,1=a", None, None),
    ("a bad key script", "tone.wav", "1=nosuchkey", 10, None),
    ("an input that is not there", "missing.wav", None, 10, None),
    ("16-bit stereo WAV", "stereo16.wav", "0.3=a,0.6=c", 60, None),
    ("16-bit mono near full scale, every value once", "every16.wav", "0.5=a,1.5=c", 170, None),
    ("16-bit mono, the values whose low byte is 0xFF", "lowff16.wav", "0.2=a,0.4=c", 60, None),
    ("24-bit stereo, low bytes that round up", "stereo24.wav", "0.3=a,0.6=c", 60, None),
    ("8-bit stereo", "stereo8.wav", "0.3=c", 60, None),
    ("32-bit three channels", "three32.wav", "0.3=a", 60, None),
    ("automatic gain on a quiet input", "quiet.wav", "0.5=a", 90, None, [("auto-gain", None)]),
    ("a fixed gain", "tone.wav", "0.2=c", 60, None, [("gain", "2.5")]),
]


def write_pcm(path, channels, width, rate, frames):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(b"".join(frames))


def make_inputs(root):
    rng = random.Random(15)
    lib_kpng.write_wav(os.path.join(root, "tone.wav"),
                       [int(128 + 100 * math.sin(i * 0.031) * math.sin(i * 0.0011)) for i in range(22050 * 2)],
                       rate=22050)
    lib_kpng.write_wav(os.path.join(root, "noise.wav"), [rng.randrange(256) for _ in range(16000)], rate=16000)
    lib_kpng.write_wav(os.path.join(root, "short44k.wav"),
                       [int(128 + 120 * math.sin(i * 0.05)) for i in range(44100 // 2)], rate=44100)
    shutil.copy(os.path.join(HERE, "..", "..", "data", "demo.wav"), os.path.join(root, "demo.wav"))
    # 16-bit, a few steps of the card's 8 bits: the automatic gain has something to raise.
    write_pcm(os.path.join(root, "quiet.wav"), 1, 2, 22050,
              [struct.pack("<h", int(700 * math.sin(i * 0.029) + 300 * math.sin(i * 0.0017))) for i in range(22050 * 2)])
    with wave.open(os.path.join(root, "stereo16.wav"), "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(44100)
        w.writeframes(b"".join(struct.pack("<hh", int(30000 * math.sin(i * 0.013)), rng.randrange(-32768, 32768))
                               for i in range(44100)))
    every = list(range(-32768, 32768))
    rng.shuffle(every)
    write_pcm(os.path.join(root, "every16.wav"), 1, 2, 22050, [struct.pack("<h", v) for v in every])
    # Every s >= 16383 ending in 0xFF, near full scale, between their negatives.
    lowff = [v for v in range(16383, 32768, 256)]
    write_pcm(os.path.join(root, "lowff16.wav"), 1, 2, 22050,
              [struct.pack("<h", lowff[i // 2 % 64] * (1 if i % 2 == 0 else -1)) for i in range(22050)])
    write_pcm(os.path.join(root, "stereo24.wav"), 2, 3, 48000,
              [(int(8000000 * math.sin(i * 0.02)) & 0xFFFF00 | 0xC0).to_bytes(3, "little")
               + rng.randrange(1 << 24).to_bytes(3, "little") for i in range(48000)])
    write_pcm(os.path.join(root, "stereo8.wav"), 2, 1, 11025,
              [bytes([int(128 + 120 * math.sin(i * 0.04)), rng.randrange(256)]) for i in range(11025)])
    write_pcm(os.path.join(root, "three32.wav"), 3, 4, 16000,
              [struct.pack("<iii", int(2e9 * math.sin(i * 0.03)), rng.randrange(-2**31, 2**31), -(2**31))
               for i in range(16000)])
    quirky = os.path.join(root, "quirky")
    os.mkdir(quirky)
    shutil.copy(os.path.join(MAP_CORPUS, "crlf_signs.map"), os.path.join(quirky, "clouds.map"))
    shutil.copy(os.path.join(MAP_CORPUS, "ctrl_z.map"), os.path.join(quirky, "default.map"))
    shutil.copy(os.path.join(MAP_CORPUS, "long_lines.map"), os.path.join(quirky, "colshift.map"))
    partial = os.path.join(root, "partial")
    os.mkdir(partial)
    with open(os.path.join(partial, "default.map"), "w") as f:
        f.write("".join(f"{(i * 7) % 256} {255 - i} {i}\n" for i in range(200)))


def native(root, inp, keys, frames, maps, level=()):
    cwd = os.path.join(root, maps) if maps else os.path.join(root, "empty")
    png = os.path.join(root, "native.png")
    if os.path.exists(png):
        os.remove(png)
    args = [BINARY, "--headless", "--input", os.path.join(root, inp), "--dump-frame", png]
    if keys is not None:
        args += ["--keys", keys]
    if frames is not None:
        args += ["--frames", str(frames)]
    for option, value in level:
        args += [f"--{option}"] + ([value] if value is not None else [])
    r = subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=120)
    warnings = [line for line in r.stderr.splitlines() if "warning" in line]
    if not os.path.exists(png):
        return r.returncode, None, None, warnings
    _, _, palette, pixels = lib_kpng.read_indexed_png(png)
    return r.returncode, pixels, palette, warnings


def web(browser, server, inp, keys, frames, maps, level=()):
    query = [("input", "../" + inp)]
    if keys is not None:
        query.append(("keys", keys))
    if frames is not None:
        query.append(("frames", str(frames)))
    if maps:
        query.append(("maps", "../" + maps))
    query += [(option, value or "") for option, value in level]
    browser.open(server.url + "site/index.html?headless&" + urllib.parse.urlencode(query))
    browser.wait_for("document.title === 'kaleidoscope: done'", timeout=120, what="the deterministic run")
    r = browser.evaluate("(() => { const r = window.kaleidoscopeResult; const hex = (a) => Array.from(a, "
                         "(v) => v.toString(16).padStart(2, '0')).join(''); return {status: r.status, "
                         "pixels: hex(r.pixels), dac: Array.from(r.dac), lines: r.messages}; })()")
    return r["status"], bytes.fromhex(r["pixels"]), r["dac"], r["lines"]


def expand(v):
    return (v << 2) | (v >> 4)


failures = []
with tempfile.TemporaryDirectory() as root:
    os.mkdir(os.path.join(root, "empty"))
    make_inputs(root)
    os.symlink(os.path.abspath(SITE), os.path.join(root, "site"))
    server = lib_browser.Server(root)
    browser = lib_browser.Browser()
    try:
        for name, *scenario in SCENARIOS:
            n_status, n_pixels, n_palette, n_warnings = native(root, *scenario)
            w_status, w_pixels, w_dac, lines = web(browser, server, *scenario)
            problems = []
            w_warnings = [line for line in lines if "warning" in line]
            if w_warnings != n_warnings:
                problems.append(f"warnings web {w_warnings}, native {n_warnings}")
            if w_status != n_status:
                problems.append(f"status web {w_status}, native {n_status} ({' | '.join(lines)})")
            if n_pixels is not None and n_status == 0:
                if len(w_pixels) != len(n_pixels) or w_pixels != n_pixels:
                    differ = sum(1 for a, b in zip(w_pixels, n_pixels) if a != b)
                    problems.append(f"{differ} pixels differ")
                w_palette = [tuple(expand(v) for v in w_dac[i * 3:i * 3 + 3]) for i in range(256)]
                if w_palette != list(n_palette):
                    problems.append("DAC differs")
                if not any(n_pixels):
                    problems.append("nothing drawn: the scenario shows nothing")
            print(("FAIL: " if problems else "ok: ") + name + (": " + "; ".join(problems) if problems else ""))
            if problems:
                failures.append(name)
    finally:
        browser.close()
        server.close()
sys.exit(1 if failures else 0)
