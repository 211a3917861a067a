"""The live rounds: each subject on an X server of its own, one at a time,
all capturing the private sound server's monitor while its player plays."""
import json
import os
import shutil
import signal
import subprocess
import time

from arithmetic import subtract_player_alone
from config import CORES_TEXT, IDLE_SECONDS, WARM_SECONDS, log, on_measuring_cores
from live_peers import Pulse, Run, XWatch, live_env, start_xvfb, subject_list, xlib_damage_available
from live_report import report_live
from procs import context_switches, cpu_seconds, host_busy, host_line

OUR_MODES = ("clouds", "default", "colour shift")
# The same modes drawn in xterm, each paired with a cava spell as the window's are.
TERMINAL_MODES = tuple("terminal " + m for m in OUR_MODES)


def snapshot(run, xvfb, pulse):
    return dict(t=time.perf_counter(), cpu=cpu_seconds(run.pid), term=cpu_seconds(run.term_pid),
                x=cpu_seconds(xvfb.pid), sound=cpu_seconds(pulse.pid()), wake=context_switches(run.pid),
                term_wake=context_switches(run.term_pid))


def player_alone(pulse):
    """The sound server's share of a core with the player alone, over IDLE_SECONDS."""
    a, t = cpu_seconds(pulse.pid()), time.perf_counter()
    time.sleep(IDLE_SECONDS)
    b = cpu_seconds(pulse.pid())
    return (b - a) / (time.perf_counter() - t) if a is not None and b is not None else None


def wait_for_window(run, watch, display):
    """Waits for the subject's window, then presses its key; False (with run.why) when none came."""
    deadline = time.monotonic() + 30
    while watch.first_map is None and time.monotonic() < deadline and run.proc.poll() is None:
        time.sleep(0.002)
    if watch.first_map is None:
        run.why = "no window"
        if run.stderr_path:
            with open(run.stderr_path) as f:
                run.why += ": " + f.read().strip()[-80:]
        return False
    if run.key:
        xenv = dict(os.environ, DISPLAY=display)
        wid = str(watch.window.id)
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=xenv, timeout=5)
        subprocess.run(["xdotool", "key", "--window", wid, run.key], env=xenv, timeout=5)
    return True


def measure_cpu(bench, run, xvfb, pulse, watch):
    """Frames a second while settling, then the watch's damage goes and CPU is
    measured, from 2.6 s after the key on: the status box a key shows (2 s,
    then a fade of 0.5 s) has gone, and every subject is measured as it runs
    on its own. False (with run.why) when the subject ended meanwhile."""
    time.sleep(1.1)
    f0, t = watch.frame_count(), time.perf_counter()
    time.sleep(WARM_SECONDS)
    run.fig["fps"] = (watch.frame_count() - f0) / (time.perf_counter() - t)
    watch.damage_off()
    a = snapshot(run, xvfb, pulse)
    time.sleep(bench.live_seconds)
    b = snapshot(run, xvfb, pulse)
    if run.proc.poll() is not None or None in (a["cpu"], b["cpu"]):
        run.why = "ended during the measurement"
        return False
    dt = b["t"] - a["t"]

    def per(k):
        return (b[k] - a[k]) / dt if a[k] is not None and b[k] is not None else None

    f = run.fig
    f["program"], f["term"], f["x"], f["sound"] = per("cpu"), per("term"), per("x"), per("sound")
    f["wake"], f["term_wake"] = per("wake"), per("term_wake")
    return True


def read_own_stats(bench, run, watch):
    """Ours leaves through its own shut-down (SIGTERM means Esc) and prints its
    stats: steps and frames a second, samples skipped, latency, present path."""
    stopped = time.perf_counter()
    bench.procs.stop(run.proc, signal.SIGTERM, grace=10)
    with open(run.stderr_path) as f:
        for line in f:
            if line.startswith("{"):
                try:
                    run.stats = json.loads(line)
                except ValueError:
                    pass
    s, f = run.stats, run.fig
    if not s or watch.first_frame is None:
        return
    ran = stopped - watch.first_frame
    f["steps"] = s.get("steps", 0) / ran
    f["own_fps"] = s.get("frames", 0) / ran
    read = s.get("samples_read", 0) + s.get("samples_skipped", 0)
    f["skipped"] = s.get("samples_skipped", 0) / read if read else None
    lat = s.get("latency_ms")
    if isinstance(lat, dict):
        f["p50"], f["p99"] = lat.get("median"), lat.get("p99")
    f["path"] = s.get("present_path")


def measure(bench, name, starter, pulse):
    """Starts one subject on a fresh X server, lets it settle, measures it for
    the live seconds and ends it; the figures are in run.fig."""
    run = Run(name)
    xvfb, display = start_xvfb(bench.procs)
    if xvfb is None:
        run.why = "Xvfb did not start"
        return run
    watch = None
    try:
        watch = XWatch(display)
        env = live_env(display, pulse)
        # The sound server with the player alone, just before: what the subject adds is its share.
        idle = player_alone(pulse)
        t0 = time.perf_counter()
        starter(bench, run, env)
        if run.why or not wait_for_window(run, watch, display):
            return run
        if run.check:
            run.check(bench, run, pulse, display)
        if run.why or not measure_cpu(bench, run, xvfb, pulse, watch):
            return run
        f = run.fig
        f["sound_idle"] = idle
        f["map_ms"] = 1000 * (watch.first_map - t0)
        if watch.first_frame is not None:
            f["first_frame_ms"] = 1000 * (watch.first_frame - t0)
        if run.stderr_path:
            read_own_stats(bench, run, watch)
        return run
    except (OSError, subprocess.SubprocessError, RuntimeError) as e:
        run.why = str(e)[:80]
        return run
    finally:
        bench.procs.stop(run.proc, run.stop_signal)
        if watch:
            watch.close()
        bench.procs.stop(xvfb)


def schedule_units(subjects):
    """The spells of a round, in units measured back to back: each of our
    modes with the build before it (when there is one) and a cava spell of
    its own ("cava|clouds"...), so that every ratio to a peer is taken
    between spells a few seconds apart rather than across the round, on a
    host whose speed drifts by tens of per cent in minutes. The others (the
    floor loop, projectM, cava alone) are units of one."""
    by_name = dict(subjects)
    units, paired_cava = [], False
    for mode in OUR_MODES + TERMINAL_MODES:
        if mode not in by_name:
            continue
        unit = [(mode, by_name[mode])]
        if mode + ", before" in by_name:
            unit.append((mode + ", before", by_name[mode + ", before"]))
        if "cava" in by_name:
            unit.append(("cava|" + mode, by_name["cava"]))
            paired_cava = True
        units.append(unit)
    for name, starter in subjects:
        if name not in OUR_MODES + TERMINAL_MODES and not name.endswith(", before") and \
                not (name == "cava" and paired_cava):
            units.append([(name, starter)])
    return units


def chosen_subjects(bench, with_projectm):
    """The subjects --subjects names. A mode named brings its build before along
    (with --baseline): a name with a comma in it could not be given in a
    comma-separated list."""
    return [s for s in subject_list(bench, with_projectm)
            if not bench.subjects or s[0] in bench.subjects or s[0].replace(", before", "") in bench.subjects]


def live_rounds(bench, units, pulse):
    """Every round's runs by name, and the player-alone figures of every spell."""
    rounds, idle = [], []
    for i in range(bench.live_rounds):
        busy0 = host_busy()
        # Interleaved: each round starts one unit further along the list,
        # and every other round takes each unit's spells the other way
        # round, so that a host that drifts favours neither side of a pair.
        order = units[i % len(units):] + units[:i % len(units)]
        results = {}
        for unit in order:
            for name, starter in (unit if i % 2 == 0 else unit[::-1]):
                log("round %d: %s" % (i + 1, name))
                results[name] = measure(bench, name.split("|")[0], starter, pulse)
        idle += [x.fig.get("sound_idle") for x in results.values() if x.fig.get("sound_idle") is not None]
        rounds.append(results)
        bench.report.note(host_line(busy0, host_busy(), "live round %d" % (i + 1)))
    return rounds, idle


def live(bench, with_projectm):
    row = bench.report.row
    if shutil.which("Xvfb") is None or shutil.which("xdotool") is None or shutil.which("pulseaudio") is None:
        row("live", "n/a", "", "", "(Xvfb, xdotool or pulseaudio missing)")
        return
    if not xlib_damage_available():
        row("live", "n/a", "", "", "(python3-xlib missing)")
        return
    subjects = chosen_subjects(bench, with_projectm)
    if not subjects:
        row("live", "n/a", "", "", "(no subject named in --subjects)")
        return
    units = schedule_units(subjects)
    spells = sum(len(u) for u in units)
    log("live: %d rounds of %d spells, %.0f s each, one program at a time" %
        (bench.live_rounds, spells, bench.live_seconds))
    busy0 = host_busy()
    with on_measuring_cores():
        pulse = Pulse(bench)
        try:
            rounds, idle = live_rounds(bench, units, pulse)
        finally:
            pulse.close()
    player = "at %d ms" % bench.player_latency if bench.player_latency else "at its default buffering"
    host = host_line(busy0, host_busy(), "live rounds (cores %s, the player %s)" % (CORES_TEXT, player))
    # Each program's share of the sound server: what it costs beyond the player's.
    subtract_player_alone([{k: x.fig for k, x in r.items()} for r in rounds])
    report_live(bench, rounds, [n for n, _ in subjects], idle, host)
