"""The page within bounds, in headless Chromium: quick choices start one run at a time and "Stopped"
comes only when nothing runs; a 2 GiB WAV file plays a slice at a time, and a file the browser must
decode whole is refused over the limit with "too large"; in the deterministic mode an input over the
limit is refused so, an endless palette response is read only as far as a map reaches, and a malformed
escape in the address gives a message and a status of 0 or more."""
import os
import sys
import tempfile
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import lib_browser  # noqa: E402
import lib_kpng  # noqa: E402

SITE = sys.argv[1]
lib_browser.require_site(SITE)
failures = []
GIB = 1 << 30

RUNNING = "kaleidoscopePage.running"
MESSAGES = "document.getElementById('messages').textContent"
STATUS = "document.getElementById('status').textContent"


def check(cond, what):
    print(("ok: " if cond else "FAIL: ") + what)
    if not cond:
        failures.append(what)


def sparse_wav(path, data_bytes, channels=2, rate=44100, bits=16):
    """A PCM WAV header and `data_bytes` of silence that take no room on the disk."""
    block = channels * bits // 8
    header = (b"RIFF" + (min(36 + data_bytes, 0xFFFFFFFF)).to_bytes(4, "little") + b"WAVEfmt " +
              (16).to_bytes(4, "little") + (1).to_bytes(2, "little") + channels.to_bytes(2, "little") +
              rate.to_bytes(4, "little") + (rate * block).to_bytes(4, "little") + block.to_bytes(2, "little") +
              bits.to_bytes(2, "little") + b"data" + data_bytes.to_bytes(4, "little"))
    with open(path, "wb") as f:
        f.write(header)
        f.truncate(len(header) + data_bytes)


def one_run_at_a_time(browser, server):
    browser.open(server.url + "site/index.html")
    browser.wait_for("window.kaleidoscopePage && document.readyState === 'complete'", what="the page")
    five = "for (let i = 0; i < 5; ++i) document.getElementById('choose-demo').click()"
    browser.evaluate(five)
    browser.wait_for("kaleidoscopePage.framesDrawn > 30", timeout=30, what="the demo's frames")
    check(browser.evaluate(RUNNING) == 1, f"five quick clicks on Demo: one run ({browser.evaluate(RUNNING)} running)")
    browser.evaluate("window.firstRun = kaleidoscopePage.run; " + five)
    browser.wait_for("kaleidoscopePage.run !== window.firstRun && kaleidoscopePage.framesDrawn > 30", timeout=30,
                     what="the demo's frames after five more clicks")
    check(browser.evaluate(RUNNING) == 1 and browser.evaluate("window.firstRun.finished"),
          f"five more while one runs: it ends, and one run goes on ({browser.evaluate(RUNNING)} running)")
    # A new choice ends the running one first; the old run never says "Stopped".
    browser.evaluate("window.said = []; new MutationObserver(() => said.push(document.getElementById('status')"
                     ".textContent)).observe(document.getElementById('status'), {childList: true})")
    browser.evaluate("window.firstRun = kaleidoscopePage.run; document.getElementById('choose-demo').click()")
    browser.wait_for("kaleidoscopePage.run !== window.firstRun && kaleidoscopePage.framesDrawn > 10", timeout=30,
                     what="the second demo")
    said = browser.evaluate("said")
    check(browser.evaluate("window.firstRun.finished") and browser.evaluate(RUNNING) == 1 and
          not any("Stopped" in s for s in said), f"a new choice ends the run before it, without a 'Stopped' ({said})")
    browser.key("Escape", "Escape", 27)
    browser.wait_for("kaleidoscopePage.run.finished && document.body.classList.contains('stopped')", timeout=15,
                     what="the stop after Esc")
    check(browser.evaluate(RUNNING) == 0 and "Stopped" in browser.evaluate(STATUS),
          f"Esc: nothing runs and the page says so ({browser.evaluate(STATUS)!r})")


def large_files(browser, server, root):
    browser.open(server.url + "site/index.html")
    browser.wait_for("window.kaleidoscopePage && document.readyState === 'complete'", what="the page")
    browser.set_file("#file-input", os.path.join(root, "huge.wav"))
    browser.wait_for("kaleidoscopePage.run && kaleidoscopePage.framesDrawn > 30", timeout=30,
                     what="frames from the 2 GiB file")
    check(not browser.evaluate("kaleidoscopePage.run.finished") and browser.evaluate(MESSAGES) == "",
          "a 2 GiB WAV file plays a slice at a time")
    browser.set_file("#file-input", os.path.join(root, "huge.ogg"))
    text = browser.wait_for(f"kaleidoscopePage.run.finished && {MESSAGES}", timeout=30, what="the refusal")
    check("too large" in text and "64 MiB" in text and "cannot open" not in text,
          f"a file over the decoding limit is 'too large': {text!r}")


def deterministic(browser, server, query):
    browser.open(server.url + "site/index.html?headless&" + query)
    browser.wait_for("document.title === 'kaleidoscope: done'", timeout=60, what=f"the deterministic run ({query})")
    return browser.evaluate("(() => { const r = window.kaleidoscopeResult; return {status: r.status, lines: r.messages, "
                            "lit: Array.from(r.pixels).filter((v) => v).length, shown: " + MESSAGES + "}; })()")


def deterministic_bounds(browser, server):
    r = deterministic(browser, server, "input=../huge.wav&frames=10")
    check(r["status"] == 1 and "too large" in r["shown"] and "cannot open" not in r["shown"],
          f"a 2 GiB input to the deterministic mode is 'too large': {r}")
    r = deterministic(browser, server, "input=../tone.wav&frames=30&maps=../endless")
    check(r["status"] == 0 and r["lit"] > 0 and not [l for l in r["lines"] if "clouds.map" in l],
          f"an endless map response is read as far as a map reaches: {r['status']}, {r['lines']}")
    r = deterministic(browser, server, "input=../%E0%A4%A.wav&frames=10")
    check(isinstance(r["status"], int) and r["status"] >= 0 and r["shown"],
          f"a malformed escape in the address: a message and status >= 0 ({r['status']}: {r['shown']!r})")


with tempfile.TemporaryDirectory() as root:
    os.symlink(os.path.abspath(SITE), os.path.join(root, "site"))
    sparse_wav(os.path.join(root, "huge.wav"), 2 * GIB)
    with open(os.path.join(root, "huge.ogg"), "wb") as f:
        f.write(b"OggS")
        f.truncate(80 << 20)
    lib_kpng.write_wav(os.path.join(root, "tone.wav"), [128 + (i * 7) % 100 for i in range(8000)], rate=8000)
    server = lib_browser.Server(root, endless={"/endless/clouds.map": b"12 34 56\n" * 1000})
    browser = lib_browser.Browser()
    try:
        one_run_at_a_time(browser, server)
        large_files(browser, server, root)
        deterministic_bounds(browser, server)
    finally:
        browser.close()
        server.close()
sys.exit(1 if failures else 0)
