"""The PipeWire graph's share: what a capture adds to the work of a private
graph (daemon, session manager, PulseAudio layer) beyond a player's at its
default buffering, for ours at the latency it asks and at others, and for
cava through the PulseAudio layer. One subject at a time in interleaved
rounds, every process on the bench's cores.

The graph runs at the smallest quantum its running nodes ask for (within its
limits): the player alone lets it run at its largest, and a capture that asks
for less makes the whole graph, the player too, wake that much more often.
The other requests are put through PipeWire's own PIPEWIRE_LATENCY, which
sets a stream's node.latency. Besides the CPU and wake-ups: the quantum the
sink runs at (the graph's profiler, after the measurement), and for ours
the frames that changed a second (XDamage) in clouds and the sound-to-screen
latency from --stats."""
import json
import os
import shutil
import subprocess
import time

from arithmetic import fmt, fmt_pct, med, ratio
from config import CORES_TEXT, IDLE_SECONDS, PROGRAM, log, on_measuring_cores
from live import read_own_stats, wait_for_window
from live_peers import Run, XWatch, start_xvfb, xlib_damage_available
from pipewire_graph import SINK, TOOLS, Graph
from procs import context_switches, cpu_seconds, host_busy, host_line

# The requests (samples at 48 kHz) ours is measured at besides its own.
REQUESTS = (512, 1024, 2048)
# From the key on: the status box a key shows has gone (2 s, then a fade).
SETTLE_SECONDS = 2.6
# The frames shown are counted over this, before the CPU is measured.
FRAMES_SECONDS = 3.0
CAVA_CONFIG = ("[general]\nframerate = 60\n[input]\nmethod = pulse\nsource = %s.monitor\n"
               "[output]\nmethod = raw\nraw_target = /dev/null\ndata_format = binary\n" % SINK)


def start_ours(bench, run, env, request):
    if request is not None:
        env = dict(env, PIPEWIRE_LATENCY="%d/48000" % request)
    run.stderr_path = bench.path("pw-ours.%d.err" % time.monotonic_ns())
    run.proc = bench.procs.spawn([PROGRAM, "--capture", "pipewire", "--monitor", "--stats"], env=env, cwd=bench.tmp,
                                 stderr=open(run.stderr_path, "w"))
    run.pid = run.proc.pid
    run.key = "a"  # clouds: a mode whose figure moves with every sample


def start_cava(bench, run, env):
    if shutil.which("cava") is None:
        run.why = "cava is not installed"
        return
    config = bench.path("pw-cava.conf")
    with open(config, "w") as f:
        f.write(CAVA_CONFIG)
    run.proc = bench.procs.spawn(["cava", "-p", config], env=dict(env, HOME=bench.tmp))
    run.pid = run.proc.pid


def subject_list(bench):
    """(name, starter or None for the player alone) of every subject; --subjects
    narrows them when it names any of them (the player alone always stays)."""
    def ours(request):
        return lambda b, r, e: start_ours(b, r, e, request)

    subjects = [("player alone", None), ("ours", ours(None))]
    subjects += [("ours asking %d" % n, ours(n)) for n in REQUESTS]
    subjects.append(("cava", start_cava))
    named = [s for s in subjects if bench.subjects and s[0] in bench.subjects]
    return [subjects[0]] + [s for s in named if s[0] != "player alone"] if named else subjects


def graph_snapshot(graph, run=None):
    pids = graph.pids()
    snap = dict(t=time.perf_counter())
    for name, pid in pids.items():
        snap[name] = cpu_seconds(pid)
        snap[name + " wake"] = context_switches(pid)
    if run is not None:
        snap["program"] = cpu_seconds(run.pid)
    return snap


def rates(a, b):
    """Per second between two snapshots, and the graph's sums ("graph", "graph wake")."""
    dt = b["t"] - a["t"]
    out = {k: (b[k] - a[k]) / dt for k in a if k != "t" and a[k] is not None and b.get(k) is not None}
    parts = [k for k in ("pipewire", "wireplumber", "pipewire-pulse")]
    if all(k in out for k in parts):
        out["graph"] = sum(out[k] for k in parts)
        out["graph wake"] = sum(out[k + " wake"] for k in parts)
    return out


def player_alone(graph):
    a = graph_snapshot(graph)
    time.sleep(IDLE_SECONDS)
    return rates(a, graph_snapshot(graph))


def asked_latency(graph):
    """node.latency of our stream as the graph lists it, or None."""
    try:
        r = subprocess.run(["pw-dump"], env=graph.full_env, capture_output=True, text=True, timeout=10)
        for o in json.loads(r.stdout or "[]"):
            props = (o.get("info") or {}).get("props") or {}
            if o.get("type", "").endswith("Node") and props.get("node.name") == "kaleidoscope":
                return props.get("node.latency")
    except (OSError, ValueError, subprocess.SubprocessError):
        pass
    return None


def settle(run, watch, display):
    """Ours: its window, the clouds key, the status box gone, then the frames
    shown counted; the others: as long. False (with run.why) when it failed."""
    if watch is None:
        time.sleep(SETTLE_SECONDS + FRAMES_SECONDS)
        if run.proc is not None and run.proc.poll() is not None:
            run.why = "ended at once"
            return False
        return True
    if not wait_for_window(run, watch, display):
        return False
    time.sleep(SETTLE_SECONDS)
    f0, t = watch.frame_count(), time.perf_counter()
    time.sleep(FRAMES_SECONDS)
    run.fig["fps"] = (watch.frame_count() - f0) / (time.perf_counter() - t)
    watch.damage_off()
    return True


def measure(bench, graph, name, starter):
    """One spell: the player alone just before, then the subject for the
    spell's seconds; the figures are in run.fig."""
    run = Run(name)
    run.fig["idle"] = player_alone(graph)
    xvfb = watch = display = None
    try:
        env = graph.with_env(dict(os.environ, SDL_AUDIODRIVER="dummy"))
        if starter is not None and name.startswith("ours"):
            xvfb, display = start_xvfb(bench.procs)
            if xvfb is None:
                run.why = "Xvfb did not start"
                return run
            watch = XWatch(display)
            env.update(DISPLAY=display, SDL_VIDEODRIVER="x11")
            env.pop("WAYLAND_DISPLAY", None)
        if starter is not None:
            starter(bench, run, env)
        if run.why or not settle(run, watch, display):
            return run
        a = graph_snapshot(graph, run if run.pid else None)
        time.sleep(bench.pipewire_seconds)
        b = graph_snapshot(graph, run if run.pid else None)
        if run.proc is not None and run.proc.poll() is not None:
            run.why = "ended during the measurement"
            return run
        run.fig.update(rates(a, b))
        run.fig["quantum"] = graph.quantum()
        if run.stderr_path:
            run.fig["asked"] = asked_latency(graph)
            read_own_stats(bench, run, watch)
        return run
    except (OSError, subprocess.SubprocessError, RuntimeError) as e:
        run.why = str(e)[:80]
        return run
    finally:
        bench.procs.stop(run.proc)
        if watch:
            watch.close()
        bench.procs.stop(xvfb)


def net_of_player_alone(figs):
    """Each spell's "net" and "net wake": its graph figures less the round's
    median with the player alone (its own spell and the moments before each
    spell), never below 0; "player net" the same for the player."""
    alone = [f["idle"] for f in figs.values() if f.get("idle")]
    if "player alone" in figs:
        alone.append(figs["player alone"])
    for key, out in (("graph", "net"), ("graph wake", "net wake"), ("player", "player net")):
        base = med([a.get(key) for a in alone])
        for f in figs.values():
            if base is not None and f.get(key) is not None:
                f[out] = max(0.0, f[key] - base)


def rounds_of(bench, graph, subjects):
    rounds = []
    for i in range(bench.live_rounds):
        busy0 = host_busy()
        # Interleaved: each round starts one subject further along.
        order = subjects[i % len(subjects):] + subjects[:i % len(subjects)]
        results = {}
        for name, starter in order:
            log("pipewire round %d: %s" % (i + 1, name))
            results[name] = measure(bench, graph, name, starter)
        figs = {k: r.fig for k, r in results.items() if not r.why}
        for k, r in results.items():
            if r.why:
                bench.report.note("pipewire round %d, %s: %s" % (i + 1, k, r.why))
        net_of_player_alone(figs)
        rounds.append(figs)
        bench.report.note(host_line(busy0, host_busy(), "pipewire round %d" % (i + 1)))
    return rounds


def pipewire(bench):
    row = bench.report.row
    missing = [t for t in TOOLS + ("pw-dump", "Xvfb", "xdotool") if shutil.which(t) is None]
    if missing or not xlib_damage_available():
        row("PipeWire graph's share", "n/a", "", "", "(%s missing)" % (", ".join(missing) or "python3-xlib"))
        return
    subjects = subject_list(bench)
    log("pipewire: %d rounds of %d spells, %.0f s each" % (bench.live_rounds, len(subjects), bench.pipewire_seconds))
    busy0 = host_busy()
    with on_measuring_cores():
        try:
            graph = Graph(bench)
        except (OSError, RuntimeError, subprocess.SubprocessError) as e:
            row("PipeWire graph's share", "n/a", "", "", "(%s)" % str(e)[:80])
            return
        try:
            rounds = rounds_of(bench, graph, subjects)
        finally:
            graph.close()
    bench.report.note(host_line(busy0, host_busy(), "pipewire rounds (cores %s)" % CORES_TEXT))
    report_pipewire(bench, rounds, [n for n, _ in subjects])


def report_pipewire(bench, rounds, names):
    def m(name, key):
        return med([figs[name].get(key) for figs in rounds if name in figs])

    body = []
    for n in names:
        if not any(n in figs for figs in rounds):
            body.append((n, "n/a"))
            continue
        q = m(n, "quantum")
        body.append((n, fmt_pct(m(n, "graph")), fmt_pct(m(n, "net")), fmt(m(n, "graph wake")),
                     fmt(m(n, "net wake")), fmt_pct(m(n, "player")), fmt_pct(m(n, "player net")),
                     "n/a" if q is None else "%d" % q, next((figs[n].get("asked") for figs in rounds
                                                           if n in figs and figs[n].get("asked")), "") or "",
                     fmt(m(n, "fps")) + " / " + fmt(m(n, "own_fps")) if n.startswith("ours") else "",
                     fmt(m(n, "p50")) + " / " + fmt(m(n, "p99")) if n.startswith("ours") else "",
                     fmt_pct(m(n, "program"))))
    bench.report.tables.append((
        "PipeWire graph, %% of one core, medians of %d rounds of %.0f s (the player at its default buffering; "
        "net: beyond the player alone, each round's own):" % (len(rounds), bench.pipewire_seconds),
        ("subject", "graph", "graph net", "wake-ups/s", "net", "player", "player net", "quantum", "asked",
         "frames/s (XDamage / own)", "latency p50 / p99 ms", "program"), body))
    ours, cava = m("ours", "net"), m("cava", "net")
    bench.report.row("PipeWire graph's extra work for our capture against cava's (medians)",
                     fmt_pct(ours) + " %", fmt_pct(cava) + " %", fmt(ratio(ours, cava)), "at most 1")
