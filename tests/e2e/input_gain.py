"""The input's gain, headless: a quiet input lights up under --auto-gain and
--gain, repeatably; a loud one stays much as it was; gain 1 changes nothing."""
import math
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lib_kpng as kpng  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
check = kpng.check


def write_wav16(path, peak, seconds=2, rate=48000):
    """16-bit mono: two tones under a slow swell, peaks at `peak` of full scale."""
    samples = []
    for i in range(seconds * rate):
        v = (0.6 * math.sin(i * 0.031) + 0.4 * math.sin(i * 0.0113)) * (0.6 + 0.4 * math.sin(i * 0.0005))
        samples.append(int(round(peak * 32767 * v)))
    kpng.write_wav(path, samples, rate, channels=1, width=2)


with tempfile.TemporaryDirectory() as tmp:
    quiet = os.path.join(tmp, "quiet.wav")
    write_wav16(quiet, 1 / 20)
    loud = os.path.join(tmp, "loud.wav")
    write_wav16(loud, 0.9)

    def picture(wav, mode, *extra):
        png = os.path.join(tmp, "out.png")
        r = kpng.run(BINARY, "--headless", "--input", wav, "--keys", "0=" + mode, "--dump-frame", png, *extra, cwd=tmp)
        check(r.returncode == 0, f"{mode} {extra}: exit {r.returncode} {r.stderr}")
        with open(png, "rb") as f:
            data = f.read()
        _, _, _, pixels = kpng.read_indexed_png(png)
        return data, sum(1 for v in pixels if v)

    # Modes b (the start mode), a and c: each reads the input its own way.
    for mode in ("b", "a", "c"):
        plain, plain_lit = picture(quiet, mode)
        auto, auto_lit = picture(quiet, mode, "--auto-gain")
        again, _ = picture(quiet, mode, "--auto-gain")
        check(auto_lit >= 5 * plain_lit, f"quiet {mode}: {auto_lit} pixels with --auto-gain, {plain_lit} without")
        check(auto == again, f"quiet {mode}: two runs with --auto-gain gave different pictures")
        _, fixed_lit = picture(quiet, mode, "--gain", "12")
        check(fixed_lit >= 5 * plain_lit, f"quiet {mode}: {fixed_lit} pixels with --gain 12, {plain_lit} without")
        unity, _ = picture(quiet, mode, "--gain", "1")
        check(unity == plain, f"quiet {mode}: --gain 1 changed the picture")

        loud_plain, loud_lit = picture(loud, mode)
        _, loud_auto_lit = picture(loud, mode, "--auto-gain")
        check(abs(loud_auto_lit - loud_lit) <= loud_lit // 10,
              f"loud {mode}: {loud_auto_lit} pixels with --auto-gain, {loud_lit} without")
        _, halved_lit = picture(loud, mode, "--gain", "0.25")
        check(halved_lit < loud_lit, f"loud {mode}: --gain 0.25 lit {halved_lit} pixels, {loud_lit} without")

    # A wrong gain is misuse.
    r = kpng.run(BINARY, "--headless", "--input", quiet, "--gain", "20", cwd=tmp)
    check(r.returncode == 2 and "option --gain needs a number from 0.25 to 16" in r.stderr,
          f"--gain 20: exit {r.returncode} {r.stderr}")

kpng.finish("input_gain")
