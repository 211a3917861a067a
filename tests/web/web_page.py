"""The page as a visitor meets it, in headless Chromium: a picture before any choice, drawn by the
program itself; no script error on the way."""
import os
import sys
import tempfile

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


with tempfile.TemporaryDirectory() as root:
    os.symlink(os.path.abspath(SITE), os.path.join(root, "site"))
    server = lib_browser.Server(root)
    try:
        poster(server)
    finally:
        server.close()
sys.exit(1 if failures else 0)
