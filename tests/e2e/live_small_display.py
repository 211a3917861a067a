"""Where the window opens: centred on its display where it fits, and on a
display too small for it (640 x 400) with its top-left on the display, so
that its title bar and top rows are there to see, at its own size (the
picture cut at the bottom); under openbox too, where it is installed. With
--display N, on that display, centred where it fits. The two-monitor cases
need Xorg's dummy driver and are left out without it.

Skips (77) without Xvfb, xdotool or xwininfo.

Usage: live_small_display.py KALEIDOSCOPE
"""
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lib_window as lw  # noqa: E402

lw.need_tools("Xvfb", "xdotool", "xwininfo", "xprop")

binary = os.path.realpath(sys.argv[1])
demo = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "demo.wav")
run = lw.WindowRun("live_small_display")
os.environ.pop("WAYLAND_DISPLAY", None)


def geometry(window, frame=False):
    """The window's top-left on the screen and its size (with `frame`, those
    of the window manager's frame around it)."""
    info = subprocess.run(["xwininfo", "-id", window, *(["-frame"] if frame else [])], capture_output=True,
                          text=True).stdout
    field = {k: int(v) for k, v in re.findall(r"^\s*(Absolute upper-left [XY]|Width|Height):\s*(-?\d+)", info, re.M)}
    return field["Absolute upper-left X"], field["Absolute upper-left Y"], field["Width"], field["Height"]


def placed(what, args=(), frame=False):
    """The window's place (x, y, width, height) once it shows; Esc ends the program."""
    env = dict(os.environ, SDL_AUDIODRIVER="dummy")
    env.pop("SDL_VIDEODRIVER", None)
    program = run.start([binary, "--video-driver", "x11", "--input", demo, "--quiet", *args], env=env, log="err.txt")
    window = None
    for _ in range(100):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "kaleidoscope"], capture_output=True,
                               text=True).stdout.split()
        if found:
            window = found[0]
            break
        if program.poll() is not None:
            run.die(f"{what}: the program ended with status {program.returncode}")
        time.sleep(0.1)
    if window is None:
        run.die(f"{what}: no window appeared")
    time.sleep(0.5)  # a window manager's placing done
    where = geometry(window, frame)
    run.xdotool("windowfocus", "--sync", window)
    run.end_with_escape(program, lambda: run.xdotool("key", "Escape"))
    return where


def expect(what, got, want):
    if got != want:
        run.failures.append(f"{what}: the window is at {got[:2]}, {got[2]} x {got[3]}; expected {want}")


def serve(display):
    """`display` (an X server just started) is the one the program opens on;
    the server, to stop with stop()."""
    os.environ["DISPLAY"] = display
    return run.processes[-1]


def stop(process):
    process.kill()
    process.wait()


# One display: too small, then larger than the window.
server = serve(run.start_xvfb("640x400x24"))
expect("640 x 400", placed("640 x 400"), (0, 0, 640, 480))
manager = run.start_openbox()
if manager is not None:
    x, y, w, h = placed("640 x 400 under openbox", frame=True)
    if x < 0 or y < 0 or x >= 640 or y >= 400:
        run.failures.append(f"640 x 400 under openbox: the window's frame is at {x}, {y}, off the display")
    stop(manager)
stop(server)
server = serve(run.start_xvfb("1024x768x24"))
expect("1024 x 768", placed("1024 x 768"), (192, 144, 640, 480))
stop(server)

# Two monitors side by side: --display 2 is the second, the window centred
# on it where it fits, at its top-left where it does not.
if os.access(lw.XORG, os.X_OK) and os.path.exists(lw.DUMMY_DRIVER) and shutil.which("xrandr"):
    server = serve(run.start_xorg_dummy(1024, 768, 2))
    expect("--display 2 of two 1024 x 768", placed("--display 2", ["--display", "2"]), (1024 + 192, 144, 640, 480))
    stop(server)
    serve(run.start_xorg_dummy(640, 400, 2))
    expect("--display 2 of two 640 x 400", placed("--display 2", ["--display", "2"]), (640, 0, 640, 480))
else:
    print("note: Xorg's dummy driver or xrandr is not installed; two monitors not tried")
run.finish()
