#!/usr/bin/env python3
"""The live bench's projectM: its configuration (the shipped file's keys
rewritten, whatever their spacing) and the record-stream check that decides
whether its figures count, on the sound server's own words."""
import os
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))

import peer_projectm  # noqa: E402

SOURCES = """Source #0
\tState: RUNNING
\tName: benchsink.monitor
\tDescription: Monitor of BenchSink
Source #3
\tState: IDLE
\tName: other.monitor
"""

# One record stream, as `pactl list source-outputs` writes it.
STREAM = """Source Output #{n}
\tDriver: protocol-native.c
\tClient: 1
\tSource: {source}
\tCorked: {corked}
\tMute: no
\tProperties:
\t\tmedia.name = "projectM"
\t\tapplication.process.id = "{pid}"
\t\tapplication.process.binary = "projectM-pulseaudio"
"""


class Pulse:
    env = {}


def answers(outputs):
    def run(cmd, **kw):
        return subprocess.CompletedProcess(cmd, 0, stdout=SOURCES if cmd[2] == "sources" else outputs)
    return run


class RecordStream(unittest.TestCase):
    def test_the_verdict_on_each_kind_of_stream(self):
        cases = [
            ("on the monitor, running", STREAM.format(n=0, source=0, corked="no", pid=42), None),
            ("none at all", "", "no record stream at the sound server"),
            ("another program's", STREAM.format(n=0, source=0, corked="no", pid=7), "no record stream at the sound server"),
            ("on another source", STREAM.format(n=0, source=3, corked="no", pid=42),
             "its record stream is not on benchsink.monitor"),
            ("corked", STREAM.format(n=0, source=0, corked="yes", pid=42), "its record stream on benchsink.monitor is corked"),
            ("one corked, one running", STREAM.format(n=0, source=0, corked="yes", pid=42) +
             STREAM.format(n=1, source=0, corked="no", pid=42), None),
        ]
        for what, outputs, why in cases:
            with self.subTest(what), mock.patch.object(peer_projectm.subprocess, "run", answers(outputs)):
                self.assertEqual(peer_projectm.record_stream(Pulse(), 42, "benchsink.monitor"), why)


class Config(unittest.TestCase):
    def test_the_shipped_keys_are_rewritten(self):
        shipped = ("Mesh X  = 220            \t# Width of PerPixel Equation mesh\n"
                   "FPS  = 35          \t\t# Frames Per Second\n"
                   "Fullscreen  = false\n"
                   "Window Width  = 512  \t       \t# startup window width\n"
                   "Window Height = 512            \t# startup window height\n"
                   "Smooth Transition Duration = 5  # in seconds\n"
                   "Preset Duration = 30 \t     \t# in seconds\n"
                   "Preset Path = /usr/share/projectM/presets # preset location\n")
        with tempfile.TemporaryDirectory() as d:
            config, preset = os.path.join(d, "config.inp"), os.path.join(d, "One.milk")
            for path, text in ((config, shipped), (preset, "[preset00]\n")):
                with open(path, "w") as f:
                    f.write(text)
            home = os.path.join(d, "home")
            with mock.patch.object(peer_projectm, "SHIPPED_CONFIG", config):
                peer_projectm.write_config(home, preset)
            with open(os.path.join(home, ".projectM", "config.inp")) as f:
                lines = f.read().splitlines()
            self.assertEqual(lines, ["Mesh X  = 220            \t# Width of PerPixel Equation mesh", "FPS = 60",
                                     "Fullscreen = false", "Window Width = 640", "Window Height = 480",
                                     "Smooth Transition Duration = 0", "Preset Duration = 100000",
                                     "Preset Path = " + os.path.join(home, "presets")])
            self.assertEqual(os.listdir(os.path.join(home, "presets")), ["One.milk"])


if __name__ == "__main__":
    unittest.main()
