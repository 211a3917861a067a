"""projectM as a live peer: Debian's projectM-pulseaudio (Qt, OpenGL through
Mesa's llvmpipe on the spell's Xvfb), recording the private sound server's
monitor with one preset, and the checks that it hears before its figures
count: its record stream on the monitor, and a picture that moves more with
sound than in silence."""
import os
import re
import shutil
import signal
import statistics
import subprocess
import time

# The preset, the same as the web bench gives Butterchurn: a star of
# triangles with a ring of small stars that swells and spins with the beat.
PRESET = "Zylot - Star Ornament"
PRESETS = "/usr/share/projectM/presets"
SHIPPED_CONFIG = "/usr/share/projectM/config.inp"
COMMAND = "projectM-pulseaudio"
# With sound the picture must change this many times as much from one frame
# to the next as in silence (the preset moves by itself, slowly, in silence).
HEARS_RATIO = 1.5


def preset_file():
    for here, _, names in os.walk(PRESETS):
        if PRESET + ".milk" in names:
            return os.path.join(here, PRESET + ".milk")
    return None


def write_config(home, preset):
    """The shipped configuration, at 60 frames a second in a window the size of
    ours, playing the one preset for ever with no blending into it."""
    with open(SHIPPED_CONFIG) as f:
        conf = f.read()
    presets = os.path.join(home, "presets")
    os.makedirs(presets, exist_ok=True)
    shutil.copy(preset, presets)
    for key, value in (("FPS", "60"), ("Window Width", "640"), ("Window Height", "480"),
                       ("Preset Path", presets), ("Preset Duration", "100000"),
                       ("Smooth Transition Duration", "0"), ("Fullscreen", "false")):
        conf = re.sub(r"(?m)^%s\s*=.*$" % re.escape(key), "%s = %s" % (key, value), conf)
    os.makedirs(os.path.join(home, ".projectM"), exist_ok=True)
    with open(os.path.join(home, ".projectM", "config.inp"), "w") as f:
        f.write(conf)


def start_projectm(bench, run, env):
    if shutil.which(COMMAND) is None:
        run.why = "%s is not installed (projectm-pulseaudio)" % COMMAND
        return
    preset = preset_file()
    if preset is None or not os.path.exists(SHIPPED_CONFIG):
        run.why = "the preset %r is not in %s" % (PRESET, PRESETS)
        return
    home = bench.path("pmhome")
    write_config(home, preset)
    run.proc = bench.procs.spawn([COMMAND], env=dict(env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config")),
                                 cwd=home)
    run.pid = run.proc.pid
    run.key = "ctrl+n"  # from the start-up picture to the playlist's preset
    run.stop_signal = signal.SIGHUP  # SIGTERM and SIGINT are caught and leave it running
    run.check = check_hears


def pactl_blocks(pulse, what):
    """`pactl list WHAT` as one dict per entry: its header's number and every "key: value" or "key = value"."""
    out = subprocess.run(["pactl", "list", what], env=dict(os.environ, LC_ALL="C", **pulse.env), capture_output=True,
                         text=True, timeout=10).stdout
    blocks = []
    for line in out.splitlines():
        m = re.match(r"^\S.* #(\d+)$", line)
        if m:
            blocks.append({"#": m.group(1)})
        elif blocks:
            kv = re.match(r"^\s+([\w.-]+(?: [\w.-]+)*)(?::| =) ?(.*)$", line)
            if kv:
                blocks[-1].setdefault(kv.group(1), kv.group(2).strip().strip('"'))
    return blocks


def record_stream(pulse, pid, source_name):
    """Why the process has no running record stream on the source, or None when it has one."""
    sources = [b["#"] for b in pactl_blocks(pulse, "sources") if b.get("Name") == source_name]
    mine = [b for b in pactl_blocks(pulse, "source-outputs") if b.get("application.process.id") == str(pid)]
    if not mine:
        return "no record stream at the sound server"
    on_source = [b for b in mine if b.get("Source") in sources]
    if not on_source:
        return "its record stream is not on %s" % source_name
    if all(b.get("Corked") == "yes" for b in on_source):
        return "its record stream on %s is corked" % source_name
    return None


def player_input(pulse):
    """The player's sink input number at the sound server, or None."""
    for b in pactl_blocks(pulse, "sink-inputs"):
        if b.get("application.process.id") == str(pulse.player.pid):
            return b["#"]
    return None


def frame_changes(display, window, pairs=10):
    """How much the window's picture changes between two grabs 50 ms apart (the
    mean difference of a sample of its bytes), `pairs` times 0.2 s apart."""
    from Xlib import X
    geometry = window.get_geometry()

    def grab():
        return window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xffffffff).data[::37]

    out = []
    for _ in range(pairs):
        a = grab()
        time.sleep(0.05)
        b = grab()
        out.append(sum(abs(x - y) for x, y in zip(a, b)) / max(1, len(a)))
        time.sleep(0.15)
    return out


def largest_window(d):
    """The largest top-level window shown: projectM's own (Qt maps no other)."""
    from Xlib import X
    shown = [w for w in d.screen().root.query_tree().children if w.get_attributes().map_state == X.IsViewable]
    return max(shown, key=lambda w: w.get_geometry().width * w.get_geometry().height, default=None)


def picture_hears(pulse, display_name):
    """(changes with sound, in silence, why not when it does not hear): the
    player's input muted at the server and back, twice, each settled 2 s."""
    from Xlib import display
    idx = player_input(pulse)
    if idx is None:
        return None, None, "the player's stream was not found"
    d = display.Display(display_name)
    try:
        window = largest_window(d)
        if window is None:
            return None, None, "no window shown"
        heard, silent = [], []
        env = dict(os.environ, **pulse.env)
        try:
            for muted in ("1", "0", "1", "0"):
                subprocess.run(["pactl", "set-sink-input-mute", idx, muted], env=env, timeout=10)
                time.sleep(2)
                (silent if muted == "1" else heard).extend(frame_changes(d, window))
        finally:
            subprocess.run(["pactl", "set-sink-input-mute", idx, "0"], env=env, timeout=10)
    finally:
        d.close()
    with_sound, without = statistics.median(heard), statistics.median(silent)
    if with_sound < HEARS_RATIO * without:
        return with_sound, without, "its picture moves less than %.1fx as much with sound as in silence (%.2f " \
            "against %.2f)" % (HEARS_RATIO, with_sound, without)
    return with_sound, without, None


def check_hears(bench, run, pulse, display_name):
    """Sets run.why when projectM does not hear the monitor. The record stream
    is looked at in every spell; the picture, which takes 16 s, in the run's
    first spell that gets that far."""
    deadline = time.monotonic() + 5
    why = record_stream(pulse, run.pid, "benchsink.monitor")
    while why and time.monotonic() < deadline:  # its stream comes a little after its window
        time.sleep(0.2)
        why = record_stream(pulse, run.pid, "benchsink.monitor")
    if why is None and not hasattr(bench, "projectm_picture"):
        with_sound, without, why = picture_hears(pulse, display_name)
        bench.projectm_picture = (with_sound, without, why)
        if with_sound is not None:
            bench.report.note("projectM's picture, the mean change between frames 50 ms apart: %.2f with sound, "
                              "%.2f with the player muted (it hears when at least %.1fx)" % (
                                  with_sound, without, HEARS_RATIO))
    elif why is None:
        why = bench.projectm_picture[2]
    if why:
        run.why = "does not hear: " + why
