"""Where the window's own shared image cannot be had, the frames go through
SDL's window surface, and the window shows the same picture: an X server
without the MIT-SHM extension, and one that cannot attach the program's
segment (the program in an IPC namespace of its own, so the server's attach
is refused with an X error). In each, a picture of the window equals the F12
screenshot taken at the same moment, and --stats names SDL's path. The
namespace case is left out where `unshare --ipc` is not allowed.

Skips (77) without Xvfb, xdotool, xdpyinfo or ImageMagick.

Usage: live_present_fallback.py KALEIDOSCOPE
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lib_window as lw  # noqa: E402

lw.need_tools("Xvfb", "xdotool", "xdpyinfo", "import", "convert")

binary = os.path.realpath(sys.argv[1])
run = lw.WindowRun("live_present_fallback")
namespaces = subprocess.run(["unshare", "--ipc", "true"], capture_output=True).returncode == 0

# (name, the X server's further arguments, what the program is started under)
CASES = [("no MIT-SHM", ["-extension", "MIT-SHM"], [])]
if namespaces:
    CASES.append(("segment refused", [], ["unshare", "--ipc"]))
else:
    print("the refused segment is not tried: unshare --ipc is not allowed here")

for name, server_args, under in CASES:
    tag = name.replace(" ", "-")
    display = run.start_xvfb(more=server_args)
    env = dict(os.environ, DISPLAY=display, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy")
    env.pop("WAYLAND_DISPLAY", None)
    os.environ["DISPLAY"] = display  # for xdotool and import
    feeder = lw.Feeder(run, tag + ".wav")
    log = tag + ".err"
    program = run.start(under + [binary, "--input", tag + ".wav", "--no-osd", "--stats"], env=env, log=log)
    window = run.wait_for_window(program, log)
    run.xdotool("key", "--window", window, "c")
    feeder.play(0.8)
    run.check(tag, lambda shot: run.look(window, shot), lambda: run.xdotool("key", "--window", window, "F12"),
              feeder, (640, 480))
    run.end_with_escape(program, lambda: run.xdotool("key", "--window", window, "Escape"))
    stats = open(log).read().strip().splitlines()[-1]
    print(f"{name}: {stats}")
    if '"present_path":"software"' not in stats:
        run.failures.append(f"{name}: not SDL's window surface: {stats}")
run.finish()
