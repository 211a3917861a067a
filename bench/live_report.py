"""The live rounds' table and goals: medians over the rounds, and every ratio
taken within a round (against the spell beside it where there is one)."""
from arithmetic import fmt, fmt_pct, med, per_round_ratio, ratio, ratio_of_medians, runs_of, total, verdict

OUR_MODES = ("clouds", "default", "colour shift")
TERMINAL_MODES = tuple("terminal " + m for m in OUR_MODES)
LABELS = {"clouds": "ours, clouds", "default": "ours, default", "colour shift": "ours, colour shift (start)",
          "floor": "floor: our present alone (changed runs into the window surface, no sound)",
          "plain SDL": "plain SDL (the renderer SDL picks, whole frame each frame, no sound)", "cava": "cava in xterm 120x40",
          "projectM": "projectM-pulseaudio 3.1.12 (Qt, llvmpipe), one preset", "clouds, before": "before: clouds", "default, before": "before: default",
          "colour shift, before": "before: colour shift", "terminal clouds": "ours in xterm 120x40, clouds",
          "terminal default": "ours in xterm 120x40, default",
          "terminal colour shift": "ours in xterm 120x40, colour shift",
          "terminal clouds, before": "before: in xterm, clouds", "terminal default, before": "before: in xterm, default",
          "terminal colour shift, before": "before: in xterm, colour shift"}


def in_a_terminal(n):
    return n == "cava" or n.replace(", before", "") in TERMINAL_MODES


class LiveRounds:
    """The figures of every round (name -> figures) and why a subject had none."""

    def __init__(self, rounds):
        self.figs = [{k: x.fig for k, x in r.items()} for r in rounds]
        self.reasons = {}
        for r in rounds:
            for k, x in r.items():
                if x.why:
                    self.reasons.setdefault(k.split("|")[0], x.why)

    def values(self, name, key):
        return [f.get(key) for figs in self.figs for f in runs_of(figs, name)]

    def median(self, name, key):
        return med(self.values(name, key))

    def measured(self, name):
        return any(f for figs in self.figs for f in runs_of(figs, name))

    def totals(self, name, with_sound=True):
        return [total(f, with_sound) for figs in self.figs for f in runs_of(figs, name)]

    def of_mode(self, key):
        return [f.get(key) for figs in self.figs for n, f in figs.items() if n in OUR_MODES]

    def of_before(self, key):
        return [f.get(key) for figs in self.figs for n, f in figs.items() if n.endswith(", before")]

    def round_totals(self, name, with_sound=True, fallback=None):
        """Each round's total of the spell `name` (or `fallback` where it has none)."""
        return [total(figs.get(name) or (figs.get(fallback) if fallback else None) or {}, with_sound)
                for figs in self.figs]


def table_row(live, n):
    """One subject's line of the live table."""
    if not live.measured(n):
        return (LABELS[n], "n/a: " + (live.reasons.get(n) or "not measured"))
    m = lambda k: live.median(n, k)  # noqa: E731
    pct = lambda k: fmt_pct(m(k))  # noqa: E731
    return (LABELS[n], pct("program"), pct("term") if in_a_terminal(n) else "-", pct("x"), pct("sound_net"),
            fmt_pct(med(live.totals(n))),
            fmt(m("fps")) + (" / %s" % fmt(m("own_fps")) if m("own_fps") else ""),
            fmt(m("steps")) if m("steps") else "-",
            fmt(m("wake")) + (" + %s" % fmt(m("term_wake")) if in_a_terminal(n) else ""),
            fmt(m("p99")) if m("p99") else "-",
            fmt(m("first_frame_ms")) if n not in ("cava",) else "-")


def ratio_rows(bench, live, names):
    """The goals against cava, the floor loop and the build before, each as a ratio within a round."""
    row = bench.report.row
    for n, limit in (("clouds", 1.0), ("default", 1.0), ("colour shift", 1.1), ("terminal clouds", 1.0),
                     ("terminal default", 1.0), ("terminal colour shift", 1.0)):
        if n not in names or "cava" not in names:
            continue
        r = per_round_ratio(live.figs, n, "cava", total)
        row("live total vs cava's total, %s" % n, fmt_pct(med(live.round_totals(n))),
            fmt_pct(med(live.round_totals("cava|" + n, fallback="cava"))), fmt(r), "<= %.1f" % limit + verdict(r, limit))
    for n in OUR_MODES:
        if n not in names or "projectM" not in names:
            continue
        r = per_round_ratio(live.figs, n, "projectM", total)
        row("live total vs projectM's total (in the same round), %s" % n, fmt_pct(med(live.round_totals(n))),
            fmt_pct(med(live.round_totals("projectM"))), fmt(r), "")
    for n in TERMINAL_MODES:
        # The terminal's own part: the program, xterm and the X server, the sound server left out.
        if n not in names or "cava" not in names:
            continue
        r = per_round_ratio(live.figs, n, "cava", lambda f: total(f, False))
        row("live program + xterm + X vs cava's, %s" % n, fmt_pct(med(live.round_totals(n, False))),
            fmt_pct(med(live.round_totals("cava|" + n, False, fallback="cava"))), fmt(r), "<= 0.85" + verdict(r, 0.85))
    for peer, what in (("floor", "our present alone"), ("plain SDL", "a plain SDL program")):
        for n in OUR_MODES:
            if n not in names or peer not in names:
                continue
            r = per_round_ratio(live.figs, n, peer, lambda f: total(f, False))
            row("live program + X vs %s, %s" % (what, n), fmt_pct(med(live.round_totals(n, False))),
                fmt_pct(med(live.round_totals(peer, False))), fmt(r), "")
    for n in OUR_MODES + TERMINAL_MODES:
        if n + ", before" not in names:
            continue
        r = per_round_ratio(live.figs, n, n + ", before", lambda f: total(f, False))
        what = "live program + %sX vs before, %s" % ("xterm + " if n in TERMINAL_MODES else "", n)
        row(what, fmt_pct(med(live.round_totals(n, False))),
            fmt_pct(med(live.round_totals(n + ", before", False))), fmt(r), "<= 0.8" + verdict(r, 0.8))
    for n in OUR_MODES:
        if n not in names:
            continue
        # A ratio of the medians, not a median of ratios: a spell's share is a
        # small difference of two noisy figures (the server's cost moves by
        # more than a program's share between spells), so the ratio of two
        # spells is as likely 0.3 as 3.
        ours, cava = live.values(n, "sound_net"), live.values("cava", "sound_net")
        r = ratio_of_medians(ours, cava)
        row("sound server's share vs cava's (medians), %s" % n, fmt_pct(med(ours)), fmt_pct(med(cava)), fmt(r),
            "<= 1" + verdict(r, 1))


def mode_rows(bench, live, names):
    """Latency, wake-ups and samples skipped of each of our modes."""
    row = bench.report.row
    for n in OUR_MODES:
        if n not in names:
            continue
        p99 = live.median(n, "p99")
        row("latency sound -> screen p99 (median), %s (ms)" % n, "%s (%s)" % (fmt(p99), fmt(live.median(n, "p50"))),
            "", "", "<= 70" + ("" if n == "colour shift" else verdict(p99, 70)))  # a frame, a fragment, lateness
        w = live.median(n, "wake")
        row("wake-ups a second, %s" % n, fmt(w), fmt(live.median("floor", "wake")) + " floor", "",
            "<= 150" + verdict(w, 150))
        sk = live.median(n, "skipped")
        row("samples skipped, %s" % n, "n/a" if sk is None else "%.1f%%" % (100 * sk), "", "", "")


def start_up_rows(bench, live, names):
    row = bench.report.row
    up = med(live.of_mode("first_frame_ms"))
    r = per_round_ratio(live.figs, "colour shift", "floor", lambda f: f.get("first_frame_ms"))
    row("start-up, exec to first frame shown (ms)", fmt(up), fmt(live.median("floor", "first_frame_ms")) + " floor",
        fmt(r), "")
    if "colour shift, before" in names:
        before = med(live.of_before("first_frame_ms"))
        row("start-up, exec to first frame shown, vs before (ms)", fmt(up), fmt(before) + " before",
            fmt(ratio(up, before) if up else None), "<= 1")
    row("start-up, exec to window mapped (ms)", fmt(med(live.of_mode("map_ms"))),
        fmt(live.median("floor", "map_ms")) + " floor", "", "")


def report_live(bench, rounds, names, idle, host):
    live = LiveRounds(rounds)
    for n in names:
        bench.report.live_table.append(table_row(live, n))
    ratio_rows(bench, live, names)
    mode_rows(bench, live, names)
    start_up_rows(bench, live, names)
    paths = sorted({f.get("path") for figs in live.figs for f in figs.values() if f.get("path")})
    bench.report.note("live: present path %s; the sound server with the player alone: %s %% of a core (median of "
                      "every spell before a subject; each round's own median is subtracted in the sound server's "
                      "column); %s" % (", ".join(paths) or "n/a", fmt_pct(med(idle)), host))
