#!/usr/bin/env python3
"""The web edition's figures: the page's compressed transfer size, navigation to the first drawn
frame in headless Chromium, the deterministic mode's speed against real time, the CPU of the
tab playing live at 60 fps against the native live machine on the same input, and the page in
each mode against Butterchurn in the same browser (web_peers.py).

    python3 bench/web_bench.py [--site build-web/site] [--binary build/kaleidoscope] [--seconds 10]
                               [--rounds 5] [--frames DIR] [--only butterchurn]
"""
import argparse
import math
import os
import re
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "web"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import lib_browser  # noqa: E402
import lib_kpng  # noqa: E402
import web_peers  # noqa: E402
import web_size  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / TICKS


def descendants(root):
    """The process and every process under it (by parent links, so zygote-forked ones too)."""
    parent = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
    out = {root}
    grew = True
    while grew:
        grew = False
        for pid, ppid in parent.items():
            if ppid in out and pid not in out:
                out.add(pid)
                grew = True
    return sorted(out)


def music(n, rate):
    return [int(128 + 90 * math.sin(i * 0.031) * math.sin(i * 0.00021) + 20 * math.sin(i * 0.17)) for i in range(n)]


def page_transfer(site):
    page = web_size.page_sizes(site)
    raw = sum(s[1] for s in page)
    packed = sum(s[2] for s in page)
    wasm = os.path.getsize(os.path.join(site, "kaleidoscope.wasm"))
    print(f"page transfer: {packed / 1000:.1f} kB gzip -9 ({raw / 1000:.1f} kB raw, {len(page)} files; "
          f"kaleidoscope.wasm {wasm} bytes)")


def deterministic(browser, server):
    """Navigation to the first drawn frame, then the deterministic mode's speed."""
    firsts = []
    for _ in range(5):
        browser.open(server.url + "site/index.html?headless&input=demo.wav&frames=1")
        browser.wait_for("document.title === 'kaleidoscope: done'")
        firsts.append(browser.evaluate("performance.getEntriesByName('kaleidoscope-first-frame')[0].startTime"))
    firsts.sort()
    print(f"navigation to the first drawn frame (deterministic, 1 frame): median {firsts[2]:.0f} ms "
          f"(min {firsts[0]:.0f}, max {firsts[-1]:.0f}; warm cache after the first)")
    for name, seconds in (("demo.wav", 6.0), ("../minute.wav", 60.0)):
        browser.open(server.url + f"site/index.html?headless&input={name}")
        browser.wait_for("document.title === 'kaleidoscope: done'", timeout=300)
        ms = browser.evaluate("window.kaleidoscopeResult.ms")
        print(f"deterministic mode, {seconds:.0f} s of input: {ms:.0f} ms, {seconds * 1000 / ms:.0f}x real time")


def chromium_processes(browser):
    """Chromium's processes by their kind: kind -> [CPU seconds so far, pids]."""
    by_kind = {}
    for pid in descendants(browser.proc.pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmd = f.read()
        except OSError:
            continue
        # Chromium rewrites its command line as one string.
        m = re.search(rb"--type=(\S+)", cmd)
        kind = m.group(1).decode() if m else "browser"
        m = re.search(rb"--utility-sub-type=(\S+)", cmd)
        kind += f" {m.group(1).decode()}" if m else ""
        by_kind.setdefault(kind, [0, []])[1].append(pid)
    for share in by_kind.values():
        share[0] = cpu_seconds(share[1])
    return by_kind


def live_in_chromium(browser, server, song, seconds):
    """A file played through the page at the display's pace."""
    browser.open(server.url + "site/index.html")
    browser.wait_for("window.kaleidoscopePage && document.readyState === 'complete'")
    doc = browser.call("DOM.getDocument")["root"]["nodeId"]
    node = browser.call("DOM.querySelector", {"nodeId": doc, "selector": "#file-input"})["nodeId"]
    browser.call("DOM.setFileInputFiles", {"files": [song], "nodeId": node})
    browser.wait_for("kaleidoscopePage.framesDrawn > 30")
    pids = descendants(browser.proc.pid)
    by_kind = chromium_processes(browser)
    c0, f0, t0 = cpu_seconds(pids), browser.evaluate("kaleidoscopePage.framesDrawn"), time.monotonic()
    time.sleep(seconds)
    c1, f1, t1 = cpu_seconds(pids), browser.evaluate("kaleidoscopePage.framesDrawn"), time.monotonic()
    print(f"live in headless Chromium: {(f1 - f0) / (t1 - t0):.1f} frames/s drawn, "
          f"{100 * (c1 - c0) / (t1 - t0):.1f} % of a core (all of Chromium's processes)")
    for kind, share in sorted(by_kind.items()):
        print(f"  {kind}: {100 * (cpu_seconds(share[1]) - share[0]) / (t1 - t0):.1f} %")


def native_live(binary, song, seconds):
    """The native live machine on the same file, under Xvfb with the dummy audio driver."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
    os.close(write_fd)
    display = os.read(read_fd, 64).decode().strip()
    os.close(read_fd)
    env = {**os.environ, "DISPLAY": f":{display}", "SDL_AUDIODRIVER": "dummy"}
    prog = subprocess.Popen([binary, "--no-config", "--input", song], env=env, stdout=subprocess.DEVNULL)
    try:
        time.sleep(2)
        c0, t0 = cpu_seconds([prog.pid]), time.monotonic()
        time.sleep(seconds)
        c1, t1 = cpu_seconds([prog.pid]), time.monotonic()
        if prog.poll() is not None:
            print(f"native live machine: ended early, status {prog.returncode}")
        print(f"native live machine, same file (Xvfb): {100 * (c1 - c0) / (t1 - t0):.1f} % of a core")
    finally:
        prog.terminate()
        prog.wait()
        xvfb.terminate()
        xvfb.wait()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--site", default=os.path.join(ROOT, "build-web", "site"))
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "kaleidoscope"))
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--rounds", type=int, default=5, help="rounds against Butterchurn")
    ap.add_argument("--frames", metavar="DIR", help="a frame of each page against Butterchurn, as PNG files")
    ap.add_argument("--only", choices=("butterchurn",), help="only the rounds against Butterchurn")
    args = ap.parse_args()
    if args.rounds < 1 or args.seconds <= 0:
        ap.error("--rounds must be at least 1 and --seconds above 0")
    lib_browser.require_site(args.site)
    if not args.only:
        page_transfer(args.site)
    with tempfile.TemporaryDirectory() as root:
        os.symlink(os.path.abspath(args.site), os.path.join(root, "site"))
        lib_kpng.write_wav(os.path.join(root, "minute.wav"), music(22050 * 60, 22050), rate=22050)
        song = os.path.join(root, "song.wav")
        lib_kpng.write_wav(song, music(int(44100 * (args.seconds + 4)), 44100), rate=44100)
        server = lib_browser.Server(root)
        try:
            if not args.only:
                browser = lib_browser.Browser()
                try:
                    deterministic(browser, server)
                    live_in_chromium(browser, server, song, args.seconds)
                finally:
                    browser.close()
            web_peers.against_butterchurn(lib_browser, descendants, cpu_seconds, server, root, song, args.rounds,
                                          args.seconds, args.frames)
        finally:
            server.close()
        if not args.only and os.path.exists(args.binary) and subprocess.run(["which", "Xvfb"], capture_output=True).returncode == 0:
            native_live(args.binary, song, args.seconds)


if __name__ == "__main__":
    main()
