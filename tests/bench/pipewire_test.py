#!/usr/bin/env python3
"""The PipeWire part of the bench: the sink's quantum read from the graph's
profiler screen, and each spell's share beyond the player alone."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))

from pipewire import net_of_player_alone  # noqa: E402
from pipewire_graph import sink_quantum  # noqa: E402

HEADER = (b"\x1b[H\x1b[2J\x1b(B\x1b[0;7mS   ID  QUANT   RATE    WAIT    BUSY   W/Q   B/Q  ERR FORMAT           NAME"
          b"     \x1b[2;1H\x1b(B\x1b[mS   28\x1b[13G0\x1b[20G0    ---     ---   ---   ---     0\x1b[2;72HDummy-Dri")
# The sink before its first cycle is shown: its quantum and rate are cursor moves and zeros.
NOT_YET = (HEADER + b"\x1b[4;1HR   30\x1b[13G0\x1b[20G0   0.0us   0.0us  0.00  0.00    0     F32P 2 48000 benchsink"
           b"\r\x1b[5dC   42\x1b[13G0\x1b[20G0    ---     ---   ---   ---     0\x1b[5;72Hpw-play\r\x1b[6d")


def running(quantum, follower=b"4800  48000  63.0us  28.3us", wait=b"117.6us"):
    return (HEADER + b"\x1b[4;1HR   30   %d  48000 %s   9.8us  0.00  0.00    0     F32P 2 48000 benchsink"
            b"\r\x1b[5dR   42   %s  0.00  0.00    0    S16LE 2 48000  + pw-pla\x1b[6;1H" % (quantum, wait, follower))


class SinkQuantum(unittest.TestCase):
    def test_the_last_screen_that_shows_the_sink_running(self):
        cases = [
            (running(2048), 2048),
            (running(2048) + running(512), 512),
            (NOT_YET + running(1024), 1024),
            (running(1024) + NOT_YET, 1024),  # a screen of zeros says nothing new
            (running(256, wait=b"1.2ms"), 256),
            (NOT_YET, None),
            (b"", None),
            # A follower of the same quantum is not the sink.
            (HEADER + b"\x1b[5dR   42   4800  48000  63.0us  28.3us  0.00  0.00    0    S16LE 2 48000  + pw-pla", None),
        ]
        for screen, want in cases:
            with self.subTest(screen=screen[-60:]):
                self.assertEqual(sink_quantum(screen), want)


class NetOfPlayerAlone(unittest.TestCase):
    def test_each_spell_less_the_rounds_median_alone(self):
        idle = lambda g: {"graph": g, "graph wake": 100 * g, "player": g / 2}  # noqa: E731
        figs = {
            "player alone": dict(idle(0.004), idle=idle(0.006)),
            "ours": dict(graph=0.010, player=0.008, idle=idle(0.005)),  # "graph wake" not measured
            "cava": dict(graph=0.003, idle=idle(0.100)),  # below the median alone: 0, not negative
        }
        net_of_player_alone(figs)
        # Alone: 0.004 (the spell), 0.006, 0.005 and 0.100 (the moments before each): median 0.0055.
        self.assertAlmostEqual(figs["ours"]["net"], 0.0045)
        self.assertAlmostEqual(figs["ours"]["player net"], 0.008 - 0.00275)
        self.assertNotIn("net wake", figs["ours"])
        self.assertEqual(figs["cava"]["net"], 0.0)
        self.assertAlmostEqual(figs["player alone"]["net"], 0.0)
        self.assertAlmostEqual(figs["player alone"]["net wake"], 0.0)

    def test_nothing_alone_measured_leaves_no_net(self):
        figs = {"ours": dict(graph=0.01)}
        net_of_player_alone(figs)
        self.assertNotIn("net", figs["ours"])


if __name__ == "__main__":
    unittest.main()
