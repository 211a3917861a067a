"""The page in real time, in headless Chromium: the microphone (Chromium's fake capture device
fed from a WAV file) draws a figure, the keys a, b, c change the mode, the keys the program uses
do not reach the browser, Esc stops it; a refused microphone says so on the page and the demo
still works; a map file dropped on the page replaces its palette by the map-file rules, at once; a file chosen through the page plays, draws, and ends the run at its end; the demo goes on until Esc; a browser without
WebAssembly or AudioWorklet gets a plain message; the tab sound choice draws or says why not."""
import math
import os
import struct
import sys
import tempfile
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import lib_browser  # noqa: E402

SITE = sys.argv[1]
lib_browser.require_site(SITE)
failures = []
# The program's "no sound card" line as the page words it.
NO_SOUND = "There is no sound to draw"

MODE = "kaleidoscopePage.run.instance.exports.kaleido_current_mode()"
LIT = "kaleidoscopePage.run.pixels().reduce((n, v) => n + (v ? 1 : 0), 0)"
STOPPED = "kaleidoscopePage.run.finished && document.body.classList.contains('stopped') && " \
          "String(window.kaleidoscopeStatus)"


def check(cond, what):
    print(("ok: " if cond else "FAIL: ") + what)
    if not cond:
        failures.append(what)


def write_wav16(path, channels, rate, seconds, f):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        frames = []
        for i in range(int(rate * seconds)):
            frames.append(struct.pack("<" + "h" * channels, *f(i)))
        w.writeframes(b"".join(frames))


def page_ready(browser, server):
    browser.open(server.url + "site/index.html")
    browser.wait_for("window.kaleidoscopePage && document.readyState === 'complete'", what="the page")


def microphone(root, server):
    browser = lib_browser.Browser(["--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream",
                                   f"--use-file-for-fake-audio-capture={root}/mic.wav"])
    try:
        page_ready(browser, server)
        browser.click("#choose-microphone")
        browser.wait_for("kaleidoscopePage.framesDrawn > 20", timeout=30, what="frames from the microphone")
        check(browser.evaluate(LIT) > 100, "the microphone draws a figure")
        check(browser.evaluate(MODE) == 2, "the run starts in colour-shift mode")
        browser.evaluate("window.seen = []; document.addEventListener('keydown', "
                         "(e) => seen.push([e.key, e.defaultPrevented]))")
        for key, code, vk, text, mode in (("a", "KeyA", 65, "a", 0), ("c", "KeyC", 67, "c", 1),
                                          ("b", "KeyB", 66, "b", 2)):
            browser.key(key, code, vk, text)
            got = browser.wait_for(f"{MODE} === {mode} ? 'yes' : ''", timeout=10, what=f"mode after {key}")
            check(got == "yes", f"key {key} gives mode {mode}")
        for key, code, vk in (("ArrowDown", "ArrowDown", 40), ("F2", "F2", 113), ("Tab", "Tab", 9),
                              ("F11", "F11", 122), ("F12", "F12", 123)):
            browser.key(key, code, vk)
        seen = dict((k, p) for k, p in browser.evaluate("seen"))
        check(all(seen.get(k) is True for k in ("a", "b", "c", "ArrowDown", "F2", "Tab")),
              f"the browser's own action of the program's keys is prevented: {seen}")
        check(seen.get("F11") is False and seen.get("F12") is False, "F11 and F12 are left to the browser")
        # The device stops delivering: silence after 100 ms, as on the desktop, and the keys still work.
        browser.evaluate("kaleidoscopePage.inputs.sourceNode.disconnect()")  # no more periods at all
        time.sleep(0.5)
        browser.key("a", "KeyA", 65, "a")
        browser.wait_for(f"{MODE} === 0 ? 'yes' : ''", timeout=10, what="clouds mode on a silent input")
        frames = browser.evaluate("kaleidoscopePage.framesDrawn")
        time.sleep(0.5)
        lit = browser.evaluate(LIT)
        # Every point of silence falls on one pair per arm; its colour is the
        # newest point's ring slot, which may be the black one (silence comes
        # a period at a time, and a period is a whole number of 256 slots).
        check(lit <= 12, f"a stopped device draws silence: every point on one pair per arm ({lit} lit)")
        check(browser.evaluate("kaleidoscopePage.framesDrawn") > frames + 10, "the run goes on in silence")
        browser.key("Escape", "Escape", 27)
        check(browser.wait_for(STOPPED, timeout=15, what="the stop after Esc") == "0", "Esc stops with status 0")
        check(not browser.evaluate("document.getElementById('choose-demo').hidden"), "the page offers a new start")
        # Tab sound: headless Chromium shares a screen without sound, or none; either way the page says why.
        browser.evaluate("window.firstRun = kaleidoscopePage.run")
        browser.click("#choose-tab")
        tab = browser.wait_for("kaleidoscopePage.run === window.firstRun ? '' : kaleidoscopePage.run.finished ? document.getElementById('messages').textContent "
                               ": (kaleidoscopePage.framesDrawn > 5 && !kaleidoscopePage.run.finished ? 'drawing' "
                               ": '')", timeout=20, what="the tab sound choice")
        check(tab == "drawing" or ("tab sound" in tab and NO_SOUND in tab and "SB" not in tab),
              f"tab sound draws or says why not: {tab!r}")
    finally:
        browser.close()


def refused(root, server):
    browser = lib_browser.Browser(["--use-fake-device-for-media-stream"])
    try:
        page_ready(browser, server)
        browser.call("Browser.setPermission", {"permission": {"name": "microphone"}, "setting": "denied",
                                               "origin": server.url.rstrip("/")}, session=None)
        browser.click("#choose-microphone")
        status = browser.wait_for(STOPPED, timeout=15, what="the refused microphone's run")
        messages = browser.evaluate("document.getElementById('messages').textContent")
        check(status == "1" and NO_SOUND in messages and "SB" not in messages and "permission refused" in messages,
              f"a refused microphone: the reason in the page's words ({status}: {messages!r})")
        check(browser.evaluate("!document.getElementById('choose-file').hidden && "
                               "!document.getElementById('choose-demo').hidden"), "file and demo still offered")
        browser.click("#choose-demo")
        browser.wait_for("kaleidoscopePage.framesDrawn > 10 && !kaleidoscopePage.run.finished", timeout=30,
                         what="the demo after a refusal")
        browser.wait_for(f"{LIT} > 100", timeout=10, what="the demo's figure")
        check(True, "the demo draws after a refused microphone")
    finally:
        browser.close()


def unsupported(root, server):
    browser = lib_browser.Browser()
    try:
        for missing, words in (("WebAssembly", "needs WebAssembly"), ("AudioWorkletNode", "needs AudioWorklet")):
            browser.open("about:blank")
            browser.call("Page.addScriptToEvaluateOnNewDocument", {"source": f"delete window.{missing};"})
            browser.call("Page.navigate", {"url": server.url + "site/index.html"})
            text = browser.wait_for("document.readyState === 'complete' && document.body.classList.contains("
                                    "'unsupported') && document.getElementById('status').textContent",
                                    timeout=20, what=f"the page without {missing}")
            check(words in text, f"a browser without {missing} gets a plain message: {text!r}")
    finally:
        browser.close()


def dropped_map(root, server):
    browser = lib_browser.Browser()
    try:
        page_ready(browser, server)
        browser.click("#choose-demo")
        browser.wait_for("kaleidoscopePage.framesDrawn > 10", timeout=30, what="the demo")
        browser.evaluate("window.firstRun = kaleidoscopePage.run")
        browser.set_file("#file-input", os.path.join(root, "clouds.map"))
        warning = browser.wait_for("document.getElementById('messages').textContent", timeout=20,
                                   what="the message about the map file")
        same = browser.evaluate("kaleidoscopePage.run === window.firstRun && !kaleidoscopePage.run.finished")
        check(same and "clouds.map (dropped): it has 3 lines" in warning,
              f"a dropped map file is read by the map-file rules at once, in the same run ({warning!r})")
        browser.key("a", "KeyA", 65, "a")
        browser.wait_for(f"{MODE} === 0 ? 'yes' : ''", timeout=10, what="clouds mode")
        dac = browser.wait_for("(() => { const d = Array.from(kaleidoscopePage.run.dac()); "
                               "return d[3] === 10 && d[4] === 20 ? d : null; })()", timeout=10,
                               what="the dropped palette in the DAC")
        check(dac[0:9] == [0, 0, 0, 10, 20, 30, 63, 0, 31] and not any(dac[9:]),
              f"clouds mode shows the dropped palette, the rest black: {dac[0:12]}")
    finally:
        browser.close()


def demo_goes_on(server):
    browser = lib_browser.Browser()
    try:
        page_ready(browser, server)
        browser.click("#choose-demo")
        browser.wait_for("kaleidoscopePage.framesDrawn > 10", timeout=30, what="the demo")
        time.sleep(14)  # the demo's sound lasts 6 s
        frames = browser.evaluate("kaleidoscopePage.framesDrawn")
        time.sleep(0.5)
        drawing = browser.evaluate(f"!kaleidoscopePage.run.finished && kaleidoscopePage.framesDrawn > {frames} + 5 "
                                   f"&& {LIT} > 100")
        check(drawing, "the demo is still drawing its figure after 14 s")
        browser.key("Escape", "Escape", 27)
        check(browser.wait_for(STOPPED, timeout=15, what="the stop after Esc") == "0", "Esc stops the demo")
    finally:
        browser.close()


def chosen_file(root, server):
    browser = lib_browser.Browser()
    try:
        page_ready(browser, server)
        browser.set_file("#file-input", os.path.join(root, "song.wav"))
        browser.wait_for("kaleidoscopePage.framesDrawn > 10 && kaleidoscopePage.run", timeout=30,
                         what="frames from the chosen file")
        check(browser.evaluate(LIT) > 100, "a chosen file draws a figure")
        check(browser.wait_for(STOPPED, timeout=20, what="the end of the file") == "0",
              "the end of the file ends the run with status 0")
    finally:
        browser.close()


with tempfile.TemporaryDirectory() as root:
    os.symlink(os.path.abspath(SITE), os.path.join(root, "site"))
    write_wav16(os.path.join(root, "mic.wav"), 1, 48000, 2,
                lambda i: (int(20000 * math.sin(i * 0.03) * math.sin(i * 0.0005)),))
    write_wav16(os.path.join(root, "song.wav"), 2, 44100, 1.5,
                lambda i: (int(20000 * math.sin(i * 0.03)), int(15000 * math.sin(i * 0.011))))
    with open(os.path.join(root, "clouds.map"), "w") as f:
        f.write("0 0 0\n40 80 120\n255 0 127\n")
    server = lib_browser.Server(root)
    try:
        microphone(root, server)
        refused(root, server)
        dropped_map(root, server)
        unsupported(root, server)
        chosen_file(root, server)
        demo_goes_on(server)
    finally:
        server.close()
sys.exit(1 if failures else 0)
