"""The GStreamer element (kaleidoscopevis, from the build's gst/ folder).

What is compared: a WAV of 16-bit samples at 48 kHz goes through the
element at 60 frames a second and through a headless run that records every
frame. An output frame's time t (its PTS; the base class times its windows
of samples by the input's buffers, so they are not all 1/60 s apart) is
sample s = round(t * 48000); it must be the same picture, pixel for pixel, as
headless frame floor(s * 60 / 48000), the frame showing at that time (the
headless frame's palette indices through its PNG palette against the
element's RGB). The last headless frame is left out: the headless run ends
on its input's last sample, the element on its last whole window. Frames
dropped as late (a slow sink asking for QoS) still had their samples: the
frames that come are the headless run's. Also: a mode chosen by property
equals the mode's key at time 0, a look by property equals --look, a
stereo input is mixed as the card mixes it, a larger frame holds the picture
at a whole scale centred on black, playbin takes it as its visualisation, and
what the element cannot do (caps, a second element, a look there is not)
is a GStreamer error.
"""
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lib_kpng as kpng  # noqa: E402

BINARY = os.path.abspath(sys.argv[1])
PLUGIN_DIR = os.path.join(os.path.dirname(BINARY), "gst")
check = kpng.check
FRAME = 640 * 480 * 3

if shutil.which("gst-launch-1.0") is None or not os.path.isdir(PLUGIN_DIR):
    print("gst_element: no gst-launch-1.0 or no plugin built: skipped")
    sys.exit(77)


def gst(tmp, *pipeline, timeout=120, verbose=False):
    env = dict(os.environ, GST_PLUGIN_PATH=PLUGIN_DIR, GST_REGISTRY=os.path.join(tmp, "registry.bin"),
               XDG_CONFIG_HOME=os.path.join(tmp, "config"))
    return subprocess.run(["gst-launch-1.0", "-v" if verbose else "-q", *pipeline], cwd=tmp, env=env, capture_output=True, text=True,
                          timeout=timeout)


def write_input(path, channels, seconds=0.5, rate=48000):
    samples = []
    for i in range(int(seconds * rate)):
        a = 0.7 * math.sin(i * 0.013) * (0.5 + 0.5 * math.sin(i * 0.0007))
        b = 0.5 * math.sin(i * 0.0041 + 1.0)
        samples.append(int(round(24000 * a)))
        if channels == 2:
            samples.append(int(round(24000 * b)))
    kpng.write_wav(path, samples, rate, channels=channels, width=2)


def headless_frames(tmp, wav, extra):
    out = os.path.join(tmp, "headless")
    shutil.rmtree(out, ignore_errors=True)
    os.mkdir(out)
    args = ["--headless", "--quiet", "--input", wav, "--record", os.path.join(out, "f%05d.png")]
    args += extra.split()
    r = kpng.run(BINARY, *args, cwd=tmp)
    check(r.returncode == 0, f"headless run: exit {r.returncode} {r.stderr}")
    frames = []
    for name in sorted(os.listdir(out)):
        _, _, palette, pixels = kpng.read_indexed_png(os.path.join(out, name))
        frames.append(b"".join(bytes(palette[p]) for p in pixels))
    return frames


def frame_times(output):
    """The headless frame each output frame must show, from the PTS gst-launch -v prints."""
    frames = []
    for line in output.splitlines():
        found = re.search(r"chain .*\(identity0:sink\).* pts: (\d+):(\d+):(\d+)\.(\d+)", line)
        if found:
            h, m, sec, ns = (int(v) for v in found.groups())
            t = ((h * 60 + m) * 60 + sec) * 10**9 + ns
            frames.append((t * 48000 + 5 * 10**8) // 10**9 * 60 // 48000)
    return frames


def element_frames(tmp, wav, props="", caps="video/x-raw,format=RGB", slow=""):
    """The raw frames and the headless frame number each must equal."""
    raw = os.path.join(tmp, "element.rgb")
    r = gst(tmp, "filesrc", f"location={wav}", "!", "wavparse", "!", "kaleidoscopevis", *props.split(), "!",
            caps, "!", "identity", "silent=false", *slow.split(), "!", "filesink", f"location={raw}",
            *(["sync=true", "qos=true"] if slow else []), verbose=True)
    check(r.returncode == 0, f"element {props} {caps}: exit {r.returncode} {r.stderr}")
    with open(raw, "rb") as f:
        return f.read(), frame_times(r.stdout)


def compare(got, shows, want, what, to_the_end=True):
    check(len(got) == len(shows) * FRAME, f"{what}: {len(got)} bytes for {len(shows)} frames")
    check(shows and (shows[-1] >= len(want) - 2 or not to_the_end), f"{what}: frames up to {shows[-1:]} of {len(want)}")
    for j, k in enumerate(shows):
        if k < len(want) - 1 and got[j * FRAME:(j + 1) * FRAME] != want[k]:
            kpng.fail(f"{what}: output {j} differs from headless frame {k}")
            break


with tempfile.TemporaryDirectory() as tmp:
    os.mkdir(os.path.join(tmp, "config"))
    mono = os.path.join(tmp, "mono.wav")
    write_input(mono, 1)
    stereo = os.path.join(tmp, "stereo.wav")
    write_input(stereo, 2)

    # input, element properties, the same choice on the headless command line
    for wav, props, extra in [(mono, "", ""), (mono, "mode=clouds", "--keys 0=a"),
                              (mono, "mode=default gain=0.5", "--keys 0=c --gain 0.5"), (stereo, "", ""),
                              (stereo, "gain=3", "--gain 3"), (mono, "look=ember", "--look ember"),
                              (mono, "mode=clouds look=ice", "--keys 0=a --look ice")]:
        want = headless_frames(tmp, wav, extra)
        got, shows = element_frames(tmp, wav, props)
        compare(got, shows, want, f"{os.path.basename(wav)} {props}")
        check(any(any(want[j]) for j in range(len(want) - 1)), f"{props}: the figure is drawn")

    # A sink that takes 40 ms a frame and asks for QoS: the base class drops
    # frames as late, the program still reads their samples.
    want = headless_frames(tmp, mono, "")
    got, shows = element_frames(tmp, mono, slow="sleep-time=40000")
    check(len(shows) < len(want) - 4, f"QoS: frames were dropped ({len(shows)} of {len(want)})")
    compare(got, shows, want, "frames dropped as late", to_the_end=False)
    check(shows[-1] > len(want) // 2, f"QoS: frames shown up to {shows[-1]}")

    # A larger frame: scale 2 centred, black around it.
    want = headless_frames(tmp, mono, "")
    big, shows = element_frames(tmp, mono, caps="video/x-raw,format=RGB,width=1400,height=1000")
    width, height, scale, left, top = 1400, 1000, 2, (1400 - 1280) // 4 * 2, (1000 - 960) // 4 * 2
    j = shows.index(10)
    frame = big[j * width * height * 3:(j + 1) * width * height * 3]
    shown = bytearray()
    for y in range(480):
        row = frame[((top + y * scale) * width + left) * 3:((top + y * scale) * width + left + 1280) * 3]
        shown += b"".join(row[x * 6:x * 6 + 3] for x in range(640))
    check(bytes(shown) == want[10], "the picture at scale 2 is frame 10")
    check(not any(frame[:top * width * 3]), "black above the picture")

    # playbin's visualisation slot, into a file.
    raw = os.path.join(tmp, "playbin.rgb")
    r = gst(tmp, "playbin", f"uri=file://{mono}", "vis-plugin=kaleidoscopevis", "flags=audio+video+vis",
            "audio-sink=fakesink sync=false",
            f"video-sink=identity silent=false ! videoconvert ! video/x-raw,format=RGB ! filesink location={raw} "
            "sync=false", verbose=True)
    check(r.returncode == 0, f"playbin: exit {r.returncode} {r.stderr}")
    with open(raw, "rb") as f:
        compare(f.read(), frame_times(r.stdout), want, "playbin")

    # Another rate mid-stream (a player's next track): the program starts again on it.
    r = gst(tmp, *("audiotestsrc num-buffers=20 ! audio/x-raw,rate=48000 ! concat name=c ! kaleidoscopevis ! "
                   "fakesink audiotestsrc num-buffers=20 ! audio/x-raw,rate=44100 ! c.").split())
    check(r.returncode == 0, f"a change of rate: exit {r.returncode} {r.stdout} {r.stderr}")

    # What the element cannot do: an error GStreamer reports, never a crash.
    eight_bit = os.path.join(tmp, "eight.wav")
    kpng.write_wav(eight_bit, [128 + (i % 50) for i in range(4800)], 48000, channels=1, width=1)
    for what, pipeline, says in [
        ("8-bit samples, found when playing", f"filesrc location={eight_bit} ! wavparse ! kaleidoscopevis ! fakesink",
         "not-negotiated"),
        ("float samples", "audiotestsrc num-buffers=2 ! audio/x-raw,format=F32LE ! kaleidoscopevis ! fakesink",
         "can't handle caps"),
        ("a frame too small", "audiotestsrc num-buffers=2 ! kaleidoscopevis ! video/x-raw,width=320,height=240 "
         "! fakesink", "can't handle caps"),
        ("a look there is not", "audiotestsrc num-buffers=2 ! kaleidoscopevis look=nosuch ! fakesink",
         'no look called "nosuch"'),
        ("two elements", "audiotestsrc num-buffers=2 ! tee name=t ! queue ! kaleidoscopevis ! fakesink "
         "t. ! queue ! kaleidoscopevis ! fakesink", "only one kaleidoscopevis"),
    ]:
        r = gst(tmp, *pipeline.split())
        # gst-launch-1.0 exits 1 on an error while playing, 255 when it cannot start.
        check(r.returncode in (1, 255), f"{what}: exit {r.returncode}")
        check(says in (r.stdout + r.stderr).lower(), f"{what}: says why: {r.stdout} {r.stderr}")

kpng.finish("gst_element")
