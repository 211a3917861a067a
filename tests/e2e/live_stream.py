"""--record to a network address: a stream through ffmpeg, over loopback.

udp:// with an ffmpeg listening: the stream has the picture (H.264, at the
recording's size) and the sound (AAC), a frame of it is the headless frame
(PSNR), and the headless run takes at least the input's length, so a
listener gets it in real time. An address ffmpeg cannot open (a host that
is not there, an RTMP or SRT port nobody listens on) is exit 2 before any
work: nothing drawn, no --dump-frame written, and the message shows no
secret of the address (RTMP's stream key, SRT's passphrase). The address reaches ffmpeg as one
argument, never a shell's. Only udp, rtp, srt, rtmp and icecast are streams:
another scheme is a file name. A receiver that goes away (an RTMP listener
killed): headless, a clear message and exit 1; live, a clear message, and
the program goes on to a clean end.
"""
import math
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lib_kpng as kpng  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
HERE = os.path.dirname(os.path.abspath(__file__))
check = kpng.check

if shutil.which("ffmpeg") is None or shutil.which("ffprobe") is None:
    print("live_stream: no ffmpeg: skipped")
    sys.exit(77)


def free_port(kind=socket.SOCK_DGRAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listener(tmp, *args):
    log = open(os.path.join(tmp, f"listener{free_port()}.log"), "w")
    return subprocess.Popen(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", *args],
                            cwd=tmp, stdout=log, stderr=log)


def stop(process):
    if process.poll() is None:
        process.kill()
    process.wait()


def await_listening(port, timeout=10):
    """An RTMP listener's TCP port accepts (the first connection is the real one: just look, do not connect)."""
    for _ in range(int(timeout * 20)):
        with open("/proc/net/tcp") as f:
            if any(line.split()[1].endswith(f":{port:04X}") and line.split()[3] == "0A" for line in f.readlines()[1:]):
                return True
        time.sleep(0.05)
    return False


def rtmp_listener(tmp):
    """An ffmpeg that takes one RTMP stream, listening; its port."""
    port = free_port(socket.SOCK_STREAM)
    rx = listener(tmp, "-listen", "1", "-i", f"rtmp://127.0.0.1:{port}/live/x", "-f", "null", "-")
    check(await_listening(port), "the RTMP listener did not start")
    return rx, port


with tempfile.TemporaryDirectory() as tmp:
    rate = 22050
    samples = [int(20000 * math.sin(i * 0.05) * (0.6 + 0.4 * math.sin(i * 0.0004))) for i in range(rate * 3)]
    song = os.path.join(tmp, "song.wav")
    kpng.write_wav(song, samples, rate, channels=1, width=2)

    # udp: received in real time, with picture and sound.
    port = free_port()
    received = os.path.join(tmp, "got.ts")
    rx = listener(tmp, "-i", f"udp://127.0.0.1:{port}?timeout=5000000", "-c", "copy", "-f", "mpegts", received)
    time.sleep(0.5)
    began = time.monotonic()
    r = kpng.run(BINARY, "--headless", "--quiet", "--input", song, "--record", f"udp://127.0.0.1:{port}", cwd=tmp)
    took = time.monotonic() - began
    check(r.returncode == 0, f"udp: exit {r.returncode} {r.stderr}")
    check(took >= 2.5, f"udp: a 3 s input streamed in {took:.2f} s, faster than real time")
    try:
        rx.wait(timeout=30)
    except subprocess.TimeoutExpired:
        stop(rx)
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name,width,height",
                            "-of", "csv=p=0", received], capture_output=True, text=True)
    streams = probe.stdout.split()
    check("h264,video,1280,960" in streams and "aac,audio" in streams, f"udp: received {streams}")
    frames = os.path.join(tmp, "frames")
    os.mkdir(frames)
    r = kpng.run(BINARY, "--headless", "--quiet", "--input", song, "--scale", "2", "--frames", "61", "--record",
                 os.path.join(frames, "f%05d.png"), cwd=tmp)
    check(r.returncode == 0, f"reference frames: exit {r.returncode} {r.stderr}")
    # The picture alone, in a container that lists it alone.
    video = os.path.join(tmp, "got.mkv")
    subprocess.run(["ffmpeg", "-v", "error", "-i", received, "-map", "0:v:0", "-c", "copy", video], check=False)
    psnr = subprocess.run([sys.executable, os.path.join(HERE, "lib_psnr.py"), video,
                           os.path.join(frames, "f00060.png"), "60"], capture_output=True, text=True)
    check(psnr.returncode == 0 and float(psnr.stdout.split()[0]) > 25,
          f"udp: frame 60 is the headless one: {psnr.stdout} {psnr.stderr}")

    # Addresses ffmpeg cannot open: refused before any work.
    closed = free_port(socket.SOCK_STREAM)
    for address, shown in [("udp://no.such.host.invalid:1234", "udp://no.such.host.invalid:1234"),
                           (f"rtmp://127.0.0.1:{closed}/live/SECRETKEY", f"rtmp://127.0.0.1:{closed}/live/***"),
                           (f"srt://127.0.0.1:{closed}?passphrase=SECRETKEY", f"srt://127.0.0.1:{closed}?passphrase=***")]:
        dump = os.path.join(tmp, "dump.png")
        r = kpng.run(BINARY, "--headless", "--input", song, "--record", address, "--dump-frame", dump, cwd=tmp)
        check(r.returncode == 2, f"{address}: exit {r.returncode}")
        check(f"cannot stream to {shown}: " in r.stderr and len(r.stderr.splitlines()) == 1,
              f"{address}: says why in a line: {r.stderr}")
        check("SECRETKEY" not in r.stderr, f"{address}: the key is in the message: {r.stderr}")
        check(not os.path.exists(dump), f"{address}: nothing was drawn")

    # One argument, no shell: what a shell would run is not run.
    port = free_port()
    r = kpng.run(BINARY, "--headless", "--quiet", "--input", song, "--frames", "10", "--record",
                 f"udp://127.0.0.1:{port}?pkt_size=1316;touch${{IFS}}pwned$(touch pwned2)`touch pwned3`", cwd=tmp)
    check(not any(os.path.exists(os.path.join(tmp, f)) for f in ("pwned", "pwned2", "pwned3")),
          "the address went through a shell")
    # Other schemes are file names: refused as one, nothing is streamed.
    r = kpng.run(BINARY, "--headless", "--quiet", "--input", song, "--frames", "10", "--record",
                 "ftp://127.0.0.1/x.mp4", cwd=tmp)
    check(r.returncode == 2 and "cannot stream" not in r.stderr, f"ftp://: exit {r.returncode} {r.stderr}")

    # A receiver that goes away: headless, exit 1 and why.
    rx, port = rtmp_listener(tmp)
    run = subprocess.Popen([BINARY, "--headless", "--quiet", "--input", song, "--record",
                            f"rtmp://127.0.0.1:{port}/live/x"], cwd=tmp, stderr=subprocess.PIPE, text=True)
    time.sleep(1.0)
    stop(rx)
    try:
        _, err = run.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        run.kill()
        _, err = run.communicate()
    check(run.returncode == 1, f"headless, receiver gone: exit {run.returncode} {err}")
    check(f"the stream to rtmp://127.0.0.1:{port}/live/*** ended" in err, f"headless, receiver gone: says so: {err}")

    # Live: the same, and the program goes on.
    rx, port = rtmp_listener(tmp)
    long_song = os.path.join(tmp, "long.wav")
    kpng.write_wav(long_song, samples * 10, rate, channels=1, width=2)
    env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy")
    env.pop("WAYLAND_DISPLAY", None)
    live = subprocess.Popen([BINARY, "--input", long_song, "--record", f"rtmp://127.0.0.1:{port}/live/x"],
                            cwd=tmp, env=env, stderr=subprocess.PIPE, text=True)
    time.sleep(2.0)
    stop(rx)
    time.sleep(3.0)
    check(live.poll() is None, f"live: the program ended with the stream ({live.poll()})")
    live.send_signal(signal.SIGTERM)
    try:
        _, err = live.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        live.kill()
        _, err = live.communicate()
    check(live.returncode == 0, f"live, receiver gone: exit {live.returncode} {err}")
    check("ended" in err and "the program goes on" in err, f"live, receiver gone: says so: {err}")

kpng.finish("live_stream")
