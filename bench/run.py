#!/usr/bin/env python3
"""The benchmarks in one command.

    python3 bench/run.py [--quick] [--rounds N] [--only SECTIONS] [--seconds S] [--no-projectm]

Builds the "bench" preset into build-bench/, then measures and prints one
table (bash tools/setup --bench installs the peers and tools it runs):
  micro     micro-benchmarks of the hot paths (Google Benchmark)
  headless  headless renders of 60 s of input, x real time, with the host's load
  record    every frame as y4m, to /dev/null and into a pipe, against ffmpeg
  export    the default MP4 against ffmpeg's own visualiser video (x264,
            AAC, 1280x960, four cores) on three inputs; its bit rate and PSNR
  startup   exec to the window mapped and to the first frame shown, ours
            beside the floor loop and cava in xterm, on the same four cores
  live      the live window against the floor (our present alone), a
            plain SDL program, cava in xterm and projectM, one program at a
            time in interleaved rounds, each on its own Xvfb and all
            capturing the same private PulseAudio null sink's monitor while
            a player plays into it (at its default buffering unless
            --player-latency), all on the same four cores; CPU of the
            program, its terminal, the X server and the sound server;
            frames a second (XDamage), steps a second, wake-ups a second,
            latency and start-up to the first frame shown
  pipewire  what a capture adds to a private PipeWire graph's work (daemon,
            session manager, PulseAudio layer) beyond a player's at its
            default buffering: ours at its own latency request and at
            others, and cava; the sink's quantum, and for ours the frames
            that changed a second (XDamage) and the latency
  profile   where the headless time goes (perf)
SECTIONS is a comma-separated list of those names (default: all).

The host is shared and its speed drifts (by tens of per cent in minutes), so
every figure is the median of several rounds and every ratio is taken between
runs of the same round; in the live rounds, between spells back to back: each
of our modes beside a cava spell of its own (and the --baseline build), the
pair's order turned every other round.
Exits 0 when a peer is missing or cannot start: its row says n/a and why.
The modules beside this one: config (paths, settings, the build), procs
(processes and /proc), arithmetic (medians and ratios), offline (micro,
headless, record, profile), export, startup, live, live_peers and live_report, report.
"""
import argparse
import os
import shutil
import signal
import sys
import tempfile

import config
import export
import offline
import pipewire
import startup
from config import SECTIONS, Bench
from live import live
from report import print_report


def parse_args(argv=None):
    parser = argparse.ArgumentParser(description="The benchmarks in one command.")
    parser.add_argument("--quick", action="store_true", help="one round of everything")
    parser.add_argument("--rounds", type=int, help="rounds of each figure (default 3, live 5)")
    parser.add_argument("--only", default=",".join(SECTIONS), help="sections to run: " + ",".join(SECTIONS))
    parser.add_argument("--seconds", type=float,
                        help="live measuring time a program (default %.0f s; the pipewire spells %.0f s)" %
                             (config.LIVE_SECONDS, config.PIPEWIRE_SECONDS))
    parser.add_argument("--no-projectm", action="store_true", help="leave projectM out of the live rounds")
    parser.add_argument("--no-build", action="store_true", help="measure what build-bench/ holds")
    parser.add_argument("--subjects", metavar="NAMES",
                        help="live subjects, comma-separated, from: clouds, default, colour shift, terminal clouds, terminal default, terminal colour shift, floor, plain SDL, cava, "
                             "projectM (with --baseline, each mode named is measured beside the build before too); "
                             "the pipewire part's: ours, ours asking 512 (1024, 2048), cava; default all")
    parser.add_argument("--baseline", metavar="PROGRAM",
                        help="another build of the program, measured live beside this one (e.g. an earlier commit)")
    parser.add_argument("--player-latency", metavar="MS", type=int,
                        help="the live rounds' player asks the sound server for this latency "
                             "(default: the player's own buffering, as music is played)")
    args = parser.parse_args(argv)
    args.only = [s for s in args.only.split(",") if s]
    unknown = [s for s in args.only if s not in SECTIONS]
    if unknown:
        parser.error("unknown section %s" % ",".join(unknown))
    if args.player_latency is not None and args.player_latency < 1:
        parser.error("--player-latency must be at least 1")
    if args.rounds is not None and args.rounds < 1:
        parser.error("--rounds must be at least 1")
    return args


def on_signal(signum, frame):
    raise SystemExit(128 + signum)


def run_sections(bench, only, with_projectm):
    """The sections asked for, in their order; the exit status."""
    try:
        offline.write_inputs(bench)
        for section in SECTIONS:
            if section not in only:
                continue
            if section == "live":
                live(bench, with_projectm)
            elif section == "export":
                export.export(bench)
            elif section == "startup":
                startup.startup(bench)
            elif section == "pipewire":
                pipewire.pipewire(bench)
            else:
                getattr(offline, section)(bench)
    except SystemExit as e:
        return e.code if isinstance(e.code, int) else 1
    finally:
        bench.procs.end_all()
        shutil.rmtree(bench.tmp, ignore_errors=True)
    return 0


def main(argv=None):
    args = parse_args(argv)
    rounds = args.rounds or (1 if args.quick else config.ROUNDS)
    live_rounds = args.rounds or (1 if args.quick else config.LIVE_ROUNDS)
    live_seconds = max(2.0, args.seconds or config.LIVE_SECONDS)
    pipewire_seconds = max(2.0, args.seconds or config.PIPEWIRE_SECONDS)
    if not args.no_build:
        config.report_missing_tools()
        if not config.build():
            print("bench: the bench preset does not build; nothing measured", file=sys.stderr)
            return 1
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    # Bounded whatever happens: a hang ends the run, and the end ends what it started.
    signal.signal(signal.SIGALRM, on_signal)
    # Up to 12 live spells a round, and the pipewire part's 6.
    signal.alarm(int(900 + live_rounds * (12 * (live_seconds + 8) + 6 * (pipewire_seconds + 14))))
    subjects = [n.strip() for n in args.subjects.split(",") if n.strip()] if args.subjects else None
    bench = Bench(rounds, live_rounds, live_seconds, tempfile.mkdtemp(prefix="kaleido-bench-"),
                  baseline=args.baseline and os.path.abspath(args.baseline), subjects=subjects,
                  player_latency=args.player_latency, pipewire_seconds=pipewire_seconds)
    status = run_sections(bench, args.only, not args.no_projectm)
    print_report(bench)
    return status


if __name__ == "__main__":
    sys.exit(main())
