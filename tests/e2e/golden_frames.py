"""Stored screens: the demo input in each mode, headless, must give exactly the
stored frame (every pixel index and all 256 palette entries).

The stored pictures are tests/golden/*.png. They change only on purpose: run
    python3 tests/e2e/golden_frames.py build/kaleidoscope --update
and say in the commit why the pictures changed.
Usage: golden_frames.py PATH/TO/kaleidoscope [--update]
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lib_kpng as kpng  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
UPDATE = "--update" in sys.argv[2:]
GOLDEN_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "golden")
DEMO = os.path.join(kpng.data_dir(), "demo.wav")

# Name, keys: 200 frames (3.3 s) of the demo input after the mode's key.
CASES = [
    ("clouds", "0.1=a"),
    ("default", "0.1=c"),
    ("colshift", "0.1=b"),
]

with tempfile.TemporaryDirectory() as tmp:
    # No palette, settings or folder of the user's may reach the run.
    env = dict(os.environ, HOME=tmp, XDG_CONFIG_HOME=os.path.join(tmp, "config"),
               XDG_DATA_HOME=os.path.join(tmp, "data"))
    for name, keys in CASES:
        out = os.path.join(tmp, name + ".png")
        result = kpng.subprocess.run(
            [BINARY, "--headless", "--no-config", "--quiet", "--input", DEMO, "--keys", keys, "--frames", "200",
             "--dump-frame", out],
            cwd=tmp, env=env, capture_output=True, text=True, timeout=120)
        if result.returncode != 0:
            kpng.fail(f"{name}: exit {result.returncode}: {result.stderr.strip()}")
            continue
        golden = os.path.join(GOLDEN_DIR, name + ".png")
        if UPDATE:
            shutil.copyfile(out, golden)
            print(f"updated {golden}")
            continue
        if not os.path.exists(golden):
            kpng.fail(f"{name}: no stored frame {golden} (make it with --update)")
            continue
        got = kpng.read_indexed_png(out)
        want = kpng.read_indexed_png(golden)
        kpng.check(got[:2] == want[:2], f"{name}: size {got[:2]}, stored {want[:2]}")
        kpng.check(got[2] == want[2], f"{name}: the palette differs from the stored one")
        if got[3] != want[3]:
            differing = [i for i in range(min(len(got[3]), len(want[3]))) if got[3][i] != want[3][i]]
            first = differing[0] if differing else 0
            kpng.fail(f"{name}: {len(differing)} pixels differ, the first at ({first % 640}, {first // 640})")

kpng.finish("golden_frames")
