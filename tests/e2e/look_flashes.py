"""Every shipped look in every mode, and the looks changing every second, on
a stress input (loud gated noise, the longest trail), measured by the flash
meter: none may flash. Also: --cycle changes the look on the clock, the same
every time, without restarting the mode."""
import os
import random
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lib_kpng as kpng  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
METER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "flash_meter.py")
check = kpng.check
DATA = kpng.data_dir()
# Each mode with its trail at the longest, 2000 points (x 1.5 a step from its start).
LONGEST = {"a": "0=a" + ",0=up" * 5, "c": "0=c" + ",0=up" * 7, "b": "0=b"}
RATE = 22050


def measured(args, name):
    """The program's frames, as a y4m stream, through the meter: (exit status, report)."""
    program = subprocess.Popen([BINARY, "--headless", "--quiet", "--record", "-", *args], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    meter = subprocess.run([sys.executable, METER, "-"], stdin=program.stdout, capture_output=True, text=True,
                           timeout=280)
    program.stdout.close()
    program.wait(timeout=60)
    check(program.returncode == 0, f"{name}: the program's exit {program.returncode}")
    return meter.returncode, meter.stdout + meter.stderr


with tempfile.TemporaryDirectory() as tmp:
    rng = random.Random(7)
    stress = os.path.join(tmp, "stress.wav")
    # Full-scale noise switched on and off eight times a second.
    kpng.write_wav(stress, [rng.randrange(256) if (i * 16 // RATE) % 2 == 0 else 128 for i in range(RATE * 2)],
                   rate=RATE)
    looks = ["classic"] + sorted(os.listdir(os.path.join(DATA, "looks")))
    runs = [(f"{look}, mode {mode}", ["--input", stress, "--look", look, "--keys", keys])
            for look in looks for mode, keys in LONGEST.items()]
    cycled = os.path.join(tmp, "cycled.wav")
    kpng.write_wav(cycled, [rng.randrange(256) if (i * 16 // RATE) % 2 == 0 else 128 for i in range(RATE * 5)],
                   rate=RATE)
    runs += [(f"--cycle 1, mode {mode}", ["--input", cycled, "--cycle", "1", "--keys", keys])
             for mode, keys in LONGEST.items()]
    with ThreadPoolExecutor(max_workers=max(2, min(6, (os.cpu_count() or 2) // 2))) as pool:
        results = list(pool.map(lambda run: (run[0], measured(run[1], run[0])), runs))
    for name, (status, report) in results:
        check(status == 0 and report.rstrip().endswith("pass"), f"{name}: the flash meter says\n{report}")

    # --cycle: the look changes after every SECONDS of frames, the same
    # every run; the figure goes on as it was (the same pixels as without it).
    frames = os.path.join(tmp, "frames")
    os.mkdir(frames)
    for mode, keys in LONGEST.items():
        shots = {}
        for cycle in ("none", "0.5", "0.5 again"):
            folder = os.path.join(frames, f"{mode}-{cycle.replace(' ', '-')}")
            os.mkdir(folder)
            extra = [] if cycle == "none" else ["--cycle", "0.5"]
            r = kpng.run(BINARY, "--headless", "--input", stress, "--keys", keys, "--record",
                         os.path.join(folder, "%03d.png"), *extra, cwd=tmp)
            check(r.returncode == 0, f"--cycle {cycle}, mode {mode}: exit {r.returncode} {r.stderr}")
            shots[cycle] = [kpng.read_indexed_png(os.path.join(folder, f"{n:03d}.png")) for n in (29, 30, 59, 60, 33)]
        for before, after in zip(shots["none"], shots["0.5"]):
            check(before[3] == after[3], f"--cycle 0.5, mode {mode}: the figure is not the one drawn without it")
        check(shots["0.5"] == shots["0.5 again"], f"--cycle 0.5, mode {mode}: two runs differ")
        palettes = [shot[2] for shot in shots["0.5"]]
        check(palettes[0] == shots["none"][0][2], f"--cycle 0.5, mode {mode}: the first half second is not classic")
        check(palettes[1] != palettes[0] and palettes[3] != palettes[2],
              f"--cycle 0.5, mode {mode}: the look does not change at frames 30 and 60")
        map_name = {"a": "clouds.map", "c": "default.map", "b": "colshift.map"}[mode]
        second = kpng.map_palette(os.path.join(DATA, "looks", looks[1], map_name))
        if mode == "b":
            # Turned round as far as classic's palette had turned at the change.
            classic = kpng.map_palette(os.path.join(DATA, "colshift.map"))
            # An upload of the turning palette can take more than one frame,
            # so a few frames on the new look is whole.
            turn = [k for k in range(255) if palettes[0][1:] == classic[1 + k:] + classic[1:1 + k]]
            later = [k for k in range(255) if palettes[4][1:] == second[1 + k:] + second[1:1 + k]]
            check(turn and later and 0 <= later[0] - turn[0] <= 8,
                  f"--cycle 0.5, mode b: the new look is not turned as the old one was ({turn}, {later})")
        else:
            check(palettes[1] == second, f"--cycle 0.5, mode {mode}: frame 30 is not in {looks[1]}")

    r = kpng.run(BINARY, "--headless", "--input", stress, "--cycle", "0", cwd=tmp)
    check(r.returncode == 2 and "--cycle" in r.stderr, f"--cycle 0: exit {r.returncode} {r.stderr}")

kpng.finish("look_flashes")
