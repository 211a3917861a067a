"""Start-up alone: from exec to the window mapped and to the first frame on
the screen (XDamage), each subject on a fresh Xvfb with the private sound
server playing, pinned to the same four cores, in interleaved rounds."""
import time

from arithmetic import fmt, med, ratio, span
from config import CORES_TEXT, log, on_measuring_cores
from live_peers import (Pulse, Run, XWatch, live_env, start_cava, start_floor, start_ours, start_xvfb,
                        xlib_damage_available)
from procs import host_busy, host_line


def first_paint(bench, starter, pulse):
    """(ms to the window mapped, ms to the first frame shown) of one start, or (None, why)."""
    run = Run("start-up")
    xvfb, display = start_xvfb(bench.procs)
    if xvfb is None:
        return None, "Xvfb did not start"
    watch = None
    try:
        watch = XWatch(display)
        env = live_env(display, pulse)
        t0 = time.perf_counter()
        starter(bench, run, env)
        if run.why:
            return None, run.why
        deadline = time.monotonic() + 20
        while watch.first_frame is None and time.monotonic() < deadline and run.proc.poll() is None:
            time.sleep(0.001)
        if watch.first_frame is None:
            return None, "no frame shown"
        return (1000 * (watch.first_map - t0), 1000 * (watch.first_frame - t0)), None
    except (OSError, RuntimeError) as e:
        return None, str(e)[:80]
    finally:
        bench.procs.stop(run.proc)
        if watch:
            watch.close()
        bench.procs.stop(xvfb)


def subjects(bench):
    ours = [("ours", lambda b, r, e: start_ours(b, r, e, None))]
    if bench.baseline:
        ours.append(("ours, before", lambda b, r, e: start_ours(b, r, e, None, bench.baseline)))
    return ours + [("floor", start_floor), ("cava in xterm", start_cava)]


def startup(bench):
    log("start-up to the first frame")
    if not xlib_damage_available():
        bench.report.row("start-up", "n/a", "", "", "(python3-xlib with DAMAGE missing)")
        return
    busy0 = host_busy()
    figs, why = {}, {}
    with on_measuring_cores():
        pulse = Pulse(bench)
        try:
            names = subjects(bench)
            for i in range(max(5, bench.rounds)):
                order = names[i % len(names):] + names[:i % len(names)]
                for name, starter in order:
                    got, reason = first_paint(bench, starter, pulse)
                    if got is None:
                        why[name] = reason
                        continue
                    figs.setdefault(name, []).append(got)
        finally:
            pulse.close()
    ours_first = [f[1] for f in figs.get("ours", [])]
    for name, _ in subjects(bench):
        runs = figs.get(name)
        if not runs:
            bench.report.row("start-up, %s" % name, "n/a", "", "", "(%s)" % why.get(name, "not measured"))
            continue
        maps, firsts = [f[0] for f in runs], [f[1] for f in runs]
        lo, hi = span(firsts)
        bench.report.row("start-up, %s: exec to map / first frame (ms)" % name,
                         "%s / %s (%s-%s)" % (fmt(med(maps)), fmt(med(firsts)), fmt(lo), fmt(hi)), "",
                         fmt(ratio(med(ours_first), med(firsts)), "x") if name != "ours" and ours_first else "",
                         "ours at most cava's" if name == "cava in xterm" else "")
    bench.report.note(host_line(busy0, host_busy(), "start-up rounds (cores %s)" % CORES_TEXT))
