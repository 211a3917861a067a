"""The web page against Butterchurn: both in one headless Chromium, WebGL on
SwiftShader, a 640 x 480 canvas each, fed the same WAV file through Web Audio
(buffer sources into the page's own nodes); the CPU of all of the browser's
processes over a spell, one page at a time, in interleaved rounds.

Butterchurn and its presets come from bench/butterchurn/ (npm ci there: their
versions are pinned in its lock) and are served from this machine with the
site: nothing is fetched from elsewhere, and a request that leaves the local
server is reported."""
import base64
import os
import re
import statistics
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from config import CORES_TEXT, on_measuring_cores  # noqa: E402

PEER_DIR = os.path.join(HERE, "butterchurn")
# The preset, the same as the live bench gives projectM.
PRESET = "Zylot - Star Ornament"
FLAGS = ["--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--window-size=1024,768"]
# Our page in each mode (the key that picks it; none: the start mode), and Butterchurn.
OURS = (("ours, colour shift (start)", None), ("ours, clouds", ("a", "KeyA", 65)), ("ours, default", ("c", "KeyC", 67)))
PEER = "Butterchurn"
SETTLE_SECONDS = 2.5  # after a key, the page's status box has gone


def peer_installed():
    return os.path.isfile(os.path.join(PEER_DIR, "node_modules", "butterchurn", "lib", "butterchurn.min.js"))


def renderer(browser):
    return browser.evaluate("""(() => {
      const gl = document.createElement('canvas').getContext('webgl2');
      const info = gl && gl.getExtension('WEBGL_debug_renderer_info');
      return info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : 'no WebGL 2';
    })()""")


def open_ours(browser, server, song, key):
    browser.open(server.url + "site/index.html")
    browser.wait_for("window.kaleidoscopePage && document.readyState === 'complete'")
    browser.set_file("#file-input", song)
    browser.wait_for("kaleidoscopePage.framesDrawn > 30")
    if key:
        browser.evaluate("document.getElementById('screen').focus()")
        browser.key(key[0], key[1], key[2], key[0])
    return "kaleidoscopePage.framesDrawn", "#screen"


def shown_size(browser, selector):
    return browser.evaluate("(() => { const r = document.querySelector(%r).getBoundingClientRect(); "
                            "return Math.round(r.width) + 'x' + Math.round(r.height); })()" % selector)


def open_peer(browser, server, song_url, shown):
    url = "%sbutterchurn/index.html?song=%s&preset=%s&shown=%s" % (server.url, urllib.parse.quote(song_url),
                                                                   urllib.parse.quote(PRESET), shown)
    browser.open(url)
    state = browser.wait_for("window.peer && (window.peer.framesDrawn > 30 || window.peer.error) && "
                             "JSON.stringify(window.peer)")
    if '"error":null' not in state:
        raise RuntimeError("Butterchurn: %s" % state)
    return "window.peer.framesDrawn", "#screen"


def screenshot(browser, selector, path):
    """The canvas as the page shows it, into a PNG file."""
    rect = browser.evaluate("(() => { const r = document.querySelector(%r).getBoundingClientRect(); "
                            "return {x: r.x, y: r.y, width: r.width, height: r.height, scale: 1}; })()" % selector)
    shot = browser.call("Page.captureScreenshot", {"format": "png", "clip": rect})
    with open(path, "wb") as f:
        f.write(base64.b64decode(shot["data"]))


def spell(browser, cpu_of, frames_expr, seconds):
    """(share of a core of all the browser's processes, frames drawn a second) over `seconds`."""
    time.sleep(SETTLE_SECONDS)
    c0, f0, t0 = cpu_of(), browser.evaluate(frames_expr), time.monotonic()
    time.sleep(seconds)
    c1, f1, t1 = cpu_of(), browser.evaluate(frames_expr), time.monotonic()
    return (c1 - c0) / (t1 - t0), (f1 - f0) / (t1 - t0)


def foreign_requests(browser, server):
    """The URLs the page has fetched from anywhere but the local server."""
    urls = browser.evaluate("[location.href, ...performance.getEntriesByType('resource').map((e) => e.name)]")
    return {u for u in urls if not u.startswith((server.url, "data:", "blob:", "about:"))}


def rounds(browser, server, song, song_url, n, seconds, cpu_of, frames_dir):
    """Every round's figures: name -> (CPU share, frames a second)."""
    starters = [(name, (lambda key: lambda: open_ours(browser, server, song, key))(key)) for name, key in OURS]
    # Butterchurn's canvas is shown at the size our page shows its own at.
    shown = shown_size(browser, open_ours(browser, server, song, None)[1])
    starters.append((PEER, lambda: open_peer(browser, server, song_url, shown)))
    print("  both canvases 640 x 480, shown at %s" % shown)
    out, foreign = [], set()
    for i in range(n):
        order = starters[i % len(starters):] + starters[:i % len(starters)]
        if i % 2:
            order.reverse()
        figs = {}
        for name, start in order:
            frames_expr, canvas = start()
            figs[name] = spell(browser, cpu_of, frames_expr, seconds)
            foreign |= foreign_requests(browser, server)
            if frames_dir and i == 0:
                file = re.sub(r"[^a-z]+", "-", name.lower().replace(" (start)", "")).strip("-") + ".png"
                screenshot(browser, canvas, os.path.join(frames_dir, file))
        out.append(figs)
        print("  round %d: %s" % (i + 1, ", ".join("%s %.1f %% at %.0f/s" % (k, 100 * v[0], v[1])
                                                  for k, v in sorted(figs.items()))))
    return out, sorted(foreign)


def report(results):
    names = [name for name, _ in OURS] + [PEER]
    for name in names:
        cpu = statistics.median(r[name][0] for r in results)
        fps = statistics.median(r[name][1] for r in results)
        line = "  %s: %.1f %% of a core, %.0f frames/s" % (name, 100 * cpu, fps)
        if name != PEER:
            ratios = sorted(r[name][0] / r[PEER][0] for r in results)
            line += "; %.2f of Butterchurn's (rounds %.2f-%.2f)" % (statistics.median(ratios), ratios[0], ratios[-1])
        print(line)


def against_butterchurn(lib_browser, descendants, cpu_seconds, server, root, song, n, seconds, frames_dir):
    """The rounds in a browser of their own on the bench's cores; prints the figures."""
    if not peer_installed():
        print("Butterchurn: n/a (run `npm ci --ignore-scripts` in bench/butterchurn, or bash tools/setup --bench)")
        return
    if frames_dir:
        os.makedirs(frames_dir, exist_ok=True)
    os.symlink(PEER_DIR, os.path.join(root, "butterchurn"))
    with on_measuring_cores():
        browser = lib_browser.Browser(FLAGS)
    try:
        browser.open("about:blank")
        print("against Butterchurn (preset %r), cores %s, %s, %d rounds of %.0f s, %s:" % (
            PRESET, CORES_TEXT, renderer(browser), n, seconds, os.path.basename(song)))

        def cpu_of():
            return cpu_seconds(descendants(browser.proc.pid))

        results, foreign = rounds(browser, server, song, "../" + os.path.basename(song), n, seconds, cpu_of,
                                  frames_dir)
        report(results)
        print("  requests to anywhere but the local server: %s" % (", ".join(foreign) or "none"))
        if frames_dir:
            print("  a frame of each: %s" % frames_dir)
    finally:
        browser.close()
