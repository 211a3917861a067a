"""The nine figure tables the web edition builds are the desktop build's, entry for entry.

The page's long double is a 128-bit software float, not the x87's 80 bits:
every entry of every table is compared with the native build's."""
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import lib_browser  # noqa: E402
import lib_kpng  # noqa: E402

SITE, TABLE_DUMP = sys.argv[1], sys.argv[2]
NAMES = ["armCos[0]", "armCos[1]", "armCos[2]", "armSin[0]", "armSin[1]", "armSin[2]", "angleCurve",
         "sigmoidCurve", "rootCurve"]

lib_browser.require_site(SITE)
native = struct.unpack("<2304h", subprocess.run([TABLE_DUMP], check=True, capture_output=True).stdout)

with tempfile.TemporaryDirectory() as root:
    os.symlink(os.path.abspath(SITE), os.path.join(root, "site"))
    lib_kpng.write_wav(os.path.join(root, "short.wav"), [128] * 800, rate=8000)
    server = lib_browser.Server(root)
    browser = lib_browser.Browser()
    try:
        browser.open(server.url + "site/index.html?headless&input=../short.wav&frames=1")
        browser.wait_for("document.title === 'kaleidoscope: done'", what="the deterministic run")
        status = browser.evaluate("window.kaleidoscopeResult.status")
        web = browser.evaluate("Array.from(kaleidoscopePage.lastRun.tables())")
    finally:
        browser.close()
        server.close()

failures = 0
if status != 0:
    print(f"FAIL: the run ended with status {status}")
    failures += 1
for t, name in enumerate(NAMES):
    diffs = [k for k in range(256) if web[t * 256 + k] != native[t * 256 + k]]
    if diffs:
        failures += 1
        k = diffs[0]
        print(f"FAIL: {name}: {len(diffs)} entries differ, first [{k}]: web {web[t * 256 + k]}, "
              f"native {native[t * 256 + k]}")
print("tables identical" if failures == 0 else f"{failures} failures")
sys.exit(1 if failures else 0)
