#!/usr/bin/env python3
"""The bench's arithmetic that the published figures rest on: medians of what
was measured, ratios of medians, per-round ratios against the spell beside,
totals, and the subtraction of the player-alone share of the sound server."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))

from arithmetic import (fmt, fmt_pct, med, per_round_ratio, ratio, ratio_of_medians, runs_of, span,  # noqa: E402
                        subtract_player_alone, total, verdict)


class Medians(unittest.TestCase):
    def test_median_and_span_skip_what_was_not_measured(self):
        cases = [
            ([3.0, 1.0, 2.0], 2.0, (1.0, 3.0)),
            ([4.0, 1.0, 3.0, 2.0], 2.5, (1.0, 4.0)),  # an even count: the mean of the middle two
            ([None, 5.0, None, 1.0, 9.0], 5.0, (1.0, 9.0)),
            ([0.0, None], 0.0, (0.0, 0.0)),
            ([None, None], None, (None, None)),
            ([], None, (None, None)),
        ]
        for values, median, extent in cases:
            with self.subTest(values=values):
                self.assertEqual(med(values), median)
                self.assertEqual(span(values), extent)


class Ratios(unittest.TestCase):
    def test_ratio_and_ratio_of_medians(self):
        self.assertEqual(ratio(3.0, 2.0), 1.5)
        for a, b in ((None, 2.0), (3.0, None), (3.0, 0.0), (3.0, 0)):
            with self.subTest(a=a, b=b):
                self.assertIsNone(ratio(a, b))
        # Not the median of the pairs' ratios (0.25, 1, 4: 1): medians 2 / 2.
        self.assertEqual(ratio_of_medians([1.0, 2.0, 4.0], [4.0, 2.0, 1.0]), 1.0)
        self.assertEqual(ratio_of_medians([1.0, 3.0, 5.0], [2.0, 2.0, 9.0]), 1.5)
        self.assertIsNone(ratio_of_medians([1.0], [0.0]))
        self.assertIsNone(ratio_of_medians([None], [1.0]))

    def test_per_round_ratio_takes_the_spell_beside_where_there_is_one(self):
        x = lambda f: f.get("v")  # noqa: E731
        rounds = [
            {"clouds": {"v": 2.0}, "cava|clouds": {"v": 4.0}, "cava": {"v": 100.0}},  # 0.5, beside
            {"clouds": {"v": 3.0}, "cava": {"v": 4.0}},  # 0.75: no spell beside, the round's own
            {"clouds": {"v": 1.0}, "cava|clouds": {"v": 1.0}},  # 1
            {"clouds": {"v": 1.0}, "cava|clouds": {"v": 0.0}},  # skipped: nothing to divide by
            {"cava": {"v": 1.0}},  # skipped: no clouds spell
        ]
        self.assertEqual(per_round_ratio(rounds, "clouds", "cava", x), 0.75)
        self.assertIsNone(per_round_ratio(rounds[3:], "clouds", "cava", x))

    def test_runs_of_a_subject_include_those_beside_each_mode(self):
        figs = {"cava": {"a": 1}, "cava|clouds": {"a": 2}, "cava|default": {"a": 3}, "cavalier": {"a": 4},
                "clouds": {"a": 5}}
        self.assertEqual([f["a"] for f in runs_of(figs, "cava")], [1, 2, 3])
        self.assertEqual([f["a"] for f in runs_of(figs, "clouds")], [5])


class Totals(unittest.TestCase):
    def test_total_of_a_spell(self):
        full = {"program": 0.02, "term": 0.01, "x": 0.015, "sound_net": 0.005}
        cases = [
            (full, True, 0.05),
            (full, False, 0.045),
            (dict(full, term=None), True, 0.04),  # no terminal counts as none
            (dict(full, x=None), True, None),
            (dict(full, sound_net=None), True, None),
            (dict(full, sound_net=None), False, 0.045),
            ({}, True, None),
        ]
        for fig, with_sound, expected in cases:
            with self.subTest(fig=fig, with_sound=with_sound):
                got = total(fig, with_sound)
                if expected is None:
                    self.assertIsNone(got)
                else:
                    self.assertAlmostEqual(got, expected)


class PlayerAlone(unittest.TestCase):
    def test_each_round_subtracts_its_own_median_of_the_player_alone(self):
        rounds = [
            {"clouds": {"sound": 0.040, "sound_idle": 0.030},
             "cava|clouds": {"sound": 0.045, "sound_idle": 0.034},
             "floor": {"sound": 0.031, "sound_idle": 0.038}},  # median 0.034
            {"clouds": {"sound": 0.030, "sound_idle": 0.020},
             "floor": {"sound": 0.015, "sound_idle": None}},  # median 0.020; below it: 0
            {"clouds": {"sound": None, "sound_idle": 0.020}},  # nothing to subtract from
            {"clouds": {"sound": 0.050}},  # no player-alone figure: no share
        ]
        subtract_player_alone(rounds)
        expected = [{"clouds": 0.006, "cava|clouds": 0.011, "floor": 0.0}, {"clouds": 0.010, "floor": 0.0},
                    {"clouds": None}, {"clouds": None}]
        for figs, want in zip(rounds, expected):
            for name, share in want.items():
                with self.subTest(name=name, figs=figs):
                    if share is None:
                        self.assertNotIn("sound_net", figs[name])
                    else:
                        self.assertAlmostEqual(figs[name]["sound_net"], share)


class Formats(unittest.TestCase):
    def test_figures_as_the_table_writes_them(self):
        cases = [
            (fmt(None), "n/a"), (fmt(123.4), "123"), (fmt(-250.6), "-251"), (fmt(12.345), "12.3"),
            (fmt(0.012345, "x"), "0.0123x"), (fmt(99.96), "100"), (fmt_pct(0.0433), "4.33"), (fmt_pct(None), "n/a"),
            (verdict(0.9, 1.0), " ok"), (verdict(1.0, 1.0), " ok"), (verdict(1.1, 1.0), " MISSED"),
            (verdict(600, 500, at_most=False), " ok"), (verdict(400, 500, at_most=False), " MISSED"),
            (verdict(None, 1.0), ""),
        ]
        for got, expected in cases:
            with self.subTest(expected=expected):
                self.assertEqual(got, expected)


if __name__ == "__main__":
    unittest.main()
