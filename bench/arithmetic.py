"""The arithmetic the bench's figures rest on: medians that skip what was not
measured, ratios of medians and medians of per-round ratios, a live spell's
totals, and each program's share of the sound server beyond the player's.

A live round is a dict from a subject's name to its figures (a dict of
floats, a figure absent or None when it was not measured); cava has one run
beside each of our modes, named "cava|clouds" and so on.
"""
import statistics


def med(values):
    """The median of the values measured (None skipped); None when there are none."""
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def span(values):
    """(smallest, largest) of the values measured; (None, None) when there are none."""
    values = [v for v in values if v is not None]
    return (min(values), max(values)) if values else (None, None)


def ratio(a, b):
    """a / b, or None when either is missing or b is 0."""
    return a / b if a is not None and b else None


def ratio_of_medians(ours, theirs):
    """med(ours) / med(theirs): for figures too noisy spell by spell for a ratio of each pair."""
    return ratio(med(ours), med(theirs))


def total(fig, with_sound=True):
    """A spell's whole cost: the program, its terminal (if any), the X server and,
    with_sound, its share of the sound server; None when a part was not measured."""
    if not fig:
        return None
    parts = [fig.get("program"), fig.get("term") or 0, fig.get("x")]
    if with_sound:
        parts.append(fig.get("sound_net"))
    return None if None in parts else sum(parts)


def subtract_player_alone(rounds):
    """Sets each spell's "sound_net": its "sound" less the median of the
    player-alone figures ("sound_idle", measured just before each spell) of its
    own round, never below 0. A single spell's player-alone figure is too noisy,
    and the host drifts between rounds."""
    for figs in rounds:
        base = med([f.get("sound_idle") for f in figs.values()])
        for f in figs.values():
            if base is not None and f.get("sound") is not None:
                f["sound_net"] = max(0.0, f["sound"] - base)


def runs_of(figs, name):
    """The figures of one subject's runs in one round: cava has one beside each mode."""
    return [f for k, f in figs.items() if k == name or k.startswith(name + "|")]


def per_round_ratio(rounds, a, b, figure):
    """The median over the rounds of figure(a) / figure(b), each taken against
    b's spell beside a ("b|a") where there is one."""
    out = []
    for figs in rounds:
        partner = b + "|" + a if b + "|" + a in figs else b
        if a in figs and partner in figs:
            r = ratio(figure(figs[a]), figure(figs[partner]))
            if r is not None:
                out.append(r)
    return med(out)


def fmt(v, unit="", digits=3):
    """A figure as the table writes it: whole from 100 on, else `digits` significant digits."""
    if v is None:
        return "n/a"
    if abs(v) >= 100:
        text = "%.0f" % v
    else:
        text = "%.*g" % (digits, v)
    return text + unit


def fmt_pct(v):
    """A share of one core as a percentage with two decimals."""
    return "n/a" if v is None else "%.2f" % (100 * v)


def verdict(value, limit, at_most=True):
    """" ok" or " MISSED" for a goal, "" when the value was not measured."""
    if value is None:
        return ""
    met = value <= limit if at_most else value >= limit
    return " ok" if met else " MISSED"
