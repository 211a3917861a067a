"""The page as a visitor meets it, in headless Chromium: a picture before any choice, drawn by the
program itself; what each key did, the help card, the gain and the no-sound hint as the page's text
in a live region (never in the canvas); every shipped look in a chooser, F5 and F6, the look remembered
for the next visit, a dropped map part of the visitor's own look and a bad one that keeps the picture
and names the file; a manifest, and a second visit with the server stopped that opens from the cache,
the deterministic mode too; the canvas alone with ?embed; no script error on the way."""
import json
import math
import os
import sys
import tempfile
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import lib_browser  # noqa: E402

SITE = sys.argv[1]
lib_browser.require_site(SITE)
failures = []

# Pixels of the canvas that are not black, as the visitor sees them.
CANVAS_LIT = ("(() => { const d = document.getElementById('screen').getContext('2d')"
              ".getImageData(0, 0, 640, 480).data; let n = 0; "
              "for (let i = 0; i < d.length; i += 4) if (d[i] | d[i + 1] | d[i + 2]) ++n; return n; })()")


def check(cond, what):
    print(("ok: " if cond else "FAIL: ") + what)
    if not cond:
        failures.append(what)


def script_errors(browser):
    out = []
    for e in browser.events:
        if e.get("method") == "Runtime.exceptionThrown":
            out.append(str(e["params"]["exceptionDetails"].get("exception", {}).get("description", "")))
        elif e.get("method") == "Runtime.consoleAPICalled" and e["params"].get("type") == "error":
            out.append(" ".join(str(a.get("value", a.get("description", ""))) for a in e["params"]["args"]))
    return out


def page_ready(browser, url):
    browser.open(url)
    browser.wait_for("window.kaleidoscopePage && document.readyState === 'complete'", what="the page")


def poster(server):
    browser = lib_browser.Browser()
    try:
        page_ready(browser, server.url + "site/index.html")
        browser.wait_for("kaleidoscopePage.posterShown", timeout=30, what="the poster")
        lit = browser.evaluate(CANVAS_LIT)
        check(lit > 200, f"a picture before any choice ({lit} pixels lit)")
        check(browser.evaluate("kaleidoscopePage.run === null && kaleidoscopePage.framesDrawn === 0"),
              "the poster is no run: nothing plays, no frame is counted")
        check(browser.evaluate("performance.getEntriesByName('kaleidoscope-poster').length === 1"),
              "the poster's time is marked")
        check(not script_errors(browser), f"no script error: {script_errors(browser)}")
    finally:
        browser.close()


STATUS = "document.getElementById('osd-status').textContent"
NOTICE = "document.getElementById('osd-notice').textContent"
HELP_SHOWN = "!document.getElementById('osd-help').hidden"


def feedback(server):
    browser = lib_browser.Browser()
    try:
        page_ready(browser, server.url + "site/index.html")
        check(browser.evaluate("document.getElementById('feedback').getAttribute('aria-live')") == "polite",
              "the feedback is a live region")
        browser.click("#choose-demo")
        browser.wait_for("kaleidoscopePage.framesDrawn > 10", timeout=30, what="the demo")
        browser.key("a", "KeyA", 65, "a")
        status = browser.wait_for(f"{STATUS}.includes('clouds mode') && {STATUS}", timeout=10, what="a's status")
        check("clouds mode (a)" in status and "trail" in status and "gain     1.00x" in status,
              f"a key's status names the mode, the trail and the gain: {status!r}")
        browser.key("F3", "F3", 114)
        browser.key("ArrowUp", "ArrowUp", 38)
        status = browser.wait_for(f"{STATUS}.includes('square root') && {STATUS}", timeout=10, what="the curve")
        check("the curve (F3)" in status, f"F3 and Up: the curve changed, and says so: {status!r}")
        browser.call("Input.dispatchKeyEvent", {"type": "rawKeyDown", "key": "ArrowUp", "code": "ArrowUp",
                                                "windowsVirtualKeyCode": 38, "modifiers": 2})
        status = browser.wait_for(f"{STATUS}.includes('1.41x') && {STATUS}", timeout=10, what="the gain")
        check("gain     1.41x" in status, f"Ctrl+Up: 3 dB more gain, in the status: {status!r}")
        browser.key("F1", "F1", 112)
        browser.wait_for(HELP_SHOWN, timeout=10, what="the help card")
        rows = browser.evaluate("[...document.querySelectorAll('#osd-help th')].map((t) => t.textContent)")
        check("F1" in rows and "Ctrl+Up, Ctrl+Down" in rows and "F12" not in rows and "a" in rows,
              f"F1: the help card, the keys' list but F12 (the browser's): {rows}")
        browser.key("F1", "F1", 112)
        browser.wait_for(f"!({HELP_SHOWN})", timeout=10, what="the help card gone")
        check(True, "F1 again: the card goes")
        browser.key("Escape", "Escape", 27)
        browser.wait_for("kaleidoscopePage.run.finished", timeout=10, what="the stop")
        browser.wait_for(f"{STATUS} === ''", timeout=10, what="the status cleared")
        # Auto gain: chosen on the page, as --auto-gain; a gain key fixes it.
        browser.evaluate("document.getElementById('auto-gain').click()")
        browser.click("#choose-demo")
        browser.wait_for("kaleidoscopePage.framesDrawn > 10 && !kaleidoscopePage.run.finished", timeout=30,
                         what="the demo again")
        browser.key("c", "KeyC", 67, "c")
        status = browser.wait_for(f"{STATUS}.includes('default mode') && {STATUS}", timeout=10, what="c's status")
        check("gain     auto" in status, f"Auto gain: the status says so: {status!r}")
        browser.call("Input.dispatchKeyEvent", {"type": "rawKeyDown", "key": "ArrowDown", "code": "ArrowDown",
                                                "windowsVirtualKeyCode": 40, "modifiers": 2})
        browser.wait_for("!document.getElementById('auto-gain').checked", timeout=10, what="the gain fixed")
        check(True, "Ctrl+Down after auto gain fixes the gain, and the box follows")
        lit = browser.evaluate("kaleidoscopePage.run.pixels().filter((p) => p !== 0).length")
        check(lit > 0, "the figure goes on")
        check(not script_errors(browser), f"no script error: {script_errors(browser)}")
    finally:
        browser.close()


def silent_microphone(root, server):
    browser = lib_browser.Browser(["--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream",
                                   f"--use-file-for-fake-audio-capture={root}/silence.wav"])
    try:
        page_ready(browser, server.url + "site/index.html")
        browser.click("#choose-microphone")
        notice = browser.wait_for(f"{NOTICE}.includes('no sound') && {NOTICE}", timeout=30, what="the hint")
        check(notice.startswith("no sound from the microphone") and "--" not in notice,
              f"a silent microphone: the hint, in the page's words: {notice!r}")
        check(not script_errors(browser), f"no script error: {script_errors(browser)}")
    finally:
        browser.close()


DAC = "Array.from(kaleidoscopePage.run.dac())"
MODE = "kaleidoscopePage.run.instance.exports.kaleido_current_mode()"
LOOK = "document.getElementById('look').value"


def looks(root, server):
    browser = lib_browser.Browser()
    try:
        page_ready(browser, server.url + "site/index.html")
        names = browser.wait_for("(() => { const o = [...document.querySelectorAll('#look option')]"
                                 ".map((e) => e.value); return o.length > 1 && o; })()", timeout=20, what="the looks")
        shipped = sorted(os.listdir(os.path.join(HERE, "..", "..", "data", "looks")))
        check(names == ["classic"] + shipped and len(shipped) >= 16,
              f"the chooser holds classic and every shipped look: {names}")
        browser.click("#choose-demo")
        browser.wait_for("kaleidoscopePage.framesDrawn > 10", timeout=30, what="the demo")
        browser.key("a", "KeyA", 65, "a")  # clouds mode: its palette stands still
        browser.wait_for(f"{MODE} === 0", timeout=10, what="clouds mode")
        browser.evaluate("window.firstRun = kaleidoscopePage.run")
        classic = browser.evaluate(DAC)
        browser.key("F6", "F6", 117)
        browser.wait_for(f"{LOOK} === {json.dumps(shipped[0])}", timeout=10, what="F6's look")
        notice = browser.wait_for(f"{NOTICE}.startsWith('look') && {NOTICE}", timeout=10, what="the look's notice")
        check(notice == f"look {shipped[0]}", f"F6: the next look, named on the page: {notice!r}")
        check(browser.evaluate(DAC) != classic and browser.evaluate("kaleidoscopePage.run === window.firstRun"),
              "the look changes the colours at once, in the same run")
        browser.key("F5", "F5", 116)
        browser.wait_for(f"{LOOK} === 'classic'", timeout=10, what="F5's look")
        check(browser.evaluate(DAC) == classic, "F5: back to classic, its colours as they were")
        browser.evaluate(f"(() => {{ const s = document.getElementById('look'); s.value = {json.dumps(shipped[-1])}; "
                         "s.dispatchEvent(new Event('change')); })()")
        chosen = browser.evaluate(DAC)
        # A bad map keeps the picture and names the dropped file.
        browser.set_file("#file-input", os.path.join(root, "nonsense.map"))
        warning = browser.wait_for("document.getElementById('messages').textContent.includes('nonsense.map') && "
                                   "document.getElementById('messages').textContent", timeout=10, what="the warning")
        check("nonsense.map" in warning and "gives no colour" in warning and browser.evaluate(DAC) == chosen
              and browser.evaluate(f"{LOOK} === {json.dumps(shipped[-1])}"),
              f"a bad map keeps the picture and names the file: {warning!r}")
        # A good one is part of the visitor's own look.
        browser.set_file("#file-input", os.path.join(root, "mine.map"))
        browser.wait_for(f"{LOOK} === 'own'", timeout=10, what="your own look")
        dac = browser.evaluate(DAC)
        check(dac[3:6] == [63, 0, 0] and dac != chosen, f"a dropped map: your own look at once ({dac[0:9]})")
        check(not script_errors(browser), f"no script error: {script_errors(browser)}")
        # The next visit opens in the look last chosen.
        page_ready(browser, server.url + "site/index.html")
        remembered = browser.wait_for(f"{LOOK} !== 'classic' && {LOOK}", timeout=20, what="the remembered look")
        check(remembered == "own", f"the look chosen is remembered for the next visit: {remembered!r}")
    finally:
        browser.close()


def offline(root, site):
    """A first visit keeps the site; with the server stopped, a second visit opens from the cache, and so
    does the deterministic mode with an input fetched before."""
    server = lib_browser.Server(root)
    port = server.httpd.server_address[1]
    browser = lib_browser.Browser()
    try:
        page_ready(browser, server.url + "site/index.html")
        manifest = browser.evaluate("fetch(document.querySelector('link[rel=manifest]').href).then((r) => r.json())")
        check(manifest["display"] == "standalone" and manifest["icons"][0]["sizes"] == "144x144",
              f"a web app manifest with the program's icon: {manifest.get('icons')}")
        browser.wait_for("navigator.serviceWorker.controller !== null", timeout=30, what="the service worker")
        deterministic = "site/index.html?headless&input=../tone.wav&keys=0.2=a&frames=40"
        page_ready(browser, server.url + deterministic)
        browser.wait_for("document.title === 'kaleidoscope: done'", timeout=60, what="the deterministic run online")
        online = browser.evaluate("Array.from(window.kaleidoscopeResult.pixels).join(',')")
        browser.wait_for("caches.match(new URL('../tone.wav', location.href).href).then((r) => !!r)", timeout=20,
                         what="the input kept")
        server.close()
        server = None
        page_ready(browser, f"http://127.0.0.1:{port}/site/index.html")
        browser.wait_for("kaleidoscopePage.posterShown", timeout=30, what="the poster with no network")
        check(browser.evaluate(CANVAS_LIT) > 200 and browser.evaluate("navigator.serviceWorker.controller !== null"),
              "a second visit with the server stopped: the page and its picture, from the cache")
        page_ready(browser, f"http://127.0.0.1:{port}/{deterministic}")
        browser.wait_for("document.title === 'kaleidoscope: done'", timeout=60, what="the deterministic run offline")
        result = browser.evaluate("({status: window.kaleidoscopeResult.status, "
                                  "pixels: Array.from(window.kaleidoscopeResult.pixels).join(',')})")
        check(result["status"] == 0 and result["pixels"] == online,
              "the deterministic mode with no network: the same picture as online")
        check(not script_errors(browser), f"no script error: {script_errors(browser)}")
    finally:
        browser.close()
        if server:
            server.close()


def embedded(server):
    browser = lib_browser.Browser()
    try:
        page_ready(browser, server.url + "site/index.html?embed&look=ember")
        browser.wait_for("kaleidoscopePage.framesDrawn > 10", timeout=30, what="the demo in the embedded page")
        shown = browser.evaluate("[...document.querySelectorAll('header, footer')].map((e) => "
                                 "getComputedStyle(e).display)")
        check(shown == ["none", "none"], f"embedded: only the canvas is shown ({shown})")
        check(browser.evaluate("getComputedStyle(document.body).backgroundColor") == "rgb(0, 0, 0)",
              "embedded: on black")
        check(browser.evaluate("document.getElementById('look').value") == "ember", "embedded: look=ember")
        browser.key("a", "KeyA", 65, "a")
        browser.wait_for("kaleidoscopePage.run.instance.exports.kaleido_current_mode() === 0", timeout=10,
                         what="a key in the embedded page")
        check(True, "embedded: the keys work")
        check(not script_errors(browser), f"no script error: {script_errors(browser)}")
    finally:
        browser.close()


with tempfile.TemporaryDirectory() as root:
    os.symlink(os.path.abspath(SITE), os.path.join(root, "site"))
    with wave.open(os.path.join(root, "silence.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(48000)
        w.writeframes(bytes(48000 * 2 * 8))
    with open(os.path.join(root, "nonsense.map"), "w") as f:
        f.write("these are\nno colours\n")
    with open(os.path.join(root, "mine.map"), "w") as f:
        f.write("".join(f"{255 - i} {i // 2} 0\n" for i in range(256)))
    with wave.open(os.path.join(root, "tone.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(22050)
        w.writeframes(bytes(int(128 + 100 * math.sin(i * 0.031) * math.sin(i * 0.0011)) for i in range(22050)))
    server = lib_browser.Server(root)
    try:
        poster(server)
        looks(root, server)
        feedback(server)
        silent_microphone(root, server)
        embedded(server)
    finally:
        server.close()
    offline(root, SITE)
sys.exit(1 if failures else 0)
