"""What a run found, and the tables it prints at the end."""
import os
import platform


class Report:
    """The figures (rows), the live table, the notes and the profile of one run."""

    def __init__(self):
        self.rows = []  # (figure, ours, peer, ratio, target)
        self.live_table = []
        self.tables = []  # (title, header, body) of a section's own table
        self.notes = []
        self.profile_lines = []

    def row(self, figure, ours, peer, ratio, target):
        self.rows.append((figure, ours, peer, ratio, target))

    def note(self, text):
        self.notes.append(text)


def print_table(header, body):
    widths = [max(len(str(r[i])) if i < len(r) else 0 for r in body + [header]) for i in range(len(header))]
    print(" | ".join(h.ljust(widths[i]) for i, h in enumerate(header)))
    print("-+-".join("-" * w for w in widths))
    for r in body:
        print(" | ".join(str(c).ljust(widths[i]) for i, c in enumerate(r)))


def cpu_name():
    cpu = platform.processor() or platform.machine()
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return cpu


def print_report(bench):
    report = bench.report
    print()
    print_table(("figure", "ours", "peer", "ratio", "target"), report.rows)
    if report.live_table:
        print()
        print("live, %% of one core, medians of %d rounds of %.0f s (Xvfb 1280x1024, 60 fps, all capturing one "
              "PulseAudio null sink's monitor):" % (bench.live_rounds, bench.live_seconds))
        print_table(("subject", "program", "terminal", "X server", "sound server (net)", "total", "fps (XDamage / own)",
                     "steps/s", "wake-ups/s", "p99 ms", "1st frame ms"), report.live_table)
    for title, header, body in report.tables:
        print()
        print(title)
        print_table(header, body)
    print()
    print("host: %d CPUs (%s), load %s; rounds: %d (live %d); ratios are medians of per-round ratios, live ones "
          "between spells back to back" % (os.cpu_count(), cpu_name(), " ".join("%.1f" % x for x in os.getloadavg()),
                                            bench.rounds, bench.live_rounds))
    for n in report.notes:
        print("note: " + n)
    if report.profile_lines:
        print()
        print("profile, headless run through all modes (perf, self time):")
        for line in report.profile_lines:
            print("  " + line)
