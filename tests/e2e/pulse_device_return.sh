#!/bin/bash
# A capture device asked for by name that goes away and comes back: a private
# PulseAudio has a null sink whose monitor the program captures by name; the
# sink's module is unloaded (the default sink and source, silent, stay) and loaded
# again, and a tone then plays into it. The capture must read the device it
# was asked for again, not stay on the silent default source. Both on the
# server's own stream and, with KALEIDO_CAPTURE=sdl, through SDL's capture.
# Skips (77) without pulseaudio.
set -u
. "$(dirname "$(realpath "$0")")/lib_proc.sh"
BIN=$(realpath "$1")
HERE=$(dirname "$(realpath "$0")")
need_tools pulseaudio pactl paplay python3
fail_context() { [ -f live.err ] && tail -n 20 live.err; }
pulse_sink_test pulse-device-return speakers Speakers

# A tone that swells and never falls silent, whenever the frame is taken.
write_wav tone.wav 44100 1 2 $((44100 * 30)) \
    "int(20000 * math.sin(i * 2 * math.pi * 440 / rate) * (0.7 + 0.3 * math.sin(i * 2 * math.pi * 3 / rate)))"
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=pulseaudio

load_sink() {
    pactl load-module module-null-sink sink_name=backsink sink_properties=device.description=BackSink
}

lit_pixels() {
    PYTHONPATH="$HERE" python3 -c "
import sys, lib_kpng as k
print(sum(1 for v in k.read_indexed_png(sys.argv[1])[3] if v))" "$1"
}

for capture in pulse sdl; do
    module=$(load_sink) || fail "cannot load the null sink"
    if [ "$capture" = sdl ]; then export KALEIDO_CAPTURE=sdl; else unset KALEIDO_CAPTURE; fi
    "$BIN" --device "Monitor of BackSink" --dump-frame "back-$capture.png" 2>>live.err &
    pid=$!
    sleep 4
    # Unplugged: the capture falls silent and the program goes on.
    pactl unload-module "$module" || fail "cannot unload the null sink"
    sleep 2.5
    kill -0 "$pid" 2>/dev/null || fail "$capture: the program ended when its device went away"
    # Plugged back in, and playing.
    module=$(load_sink) || fail "cannot load the null sink again"
    paplay --latency-msec=20 --device=backsink tone.wav 2>play.err &
    player=$!
    helper_pids+=" $player"
    # The device is looked for again once a second.
    sleep 4
    kill -TERM "$pid"
    await_status "$pid" 100
    kill "$player" 2>/dev/null
    pactl unload-module "$module"
    [ "$status" = 0 ] || fail "$capture: the run ended with $status"
    lit=$(lit_pixels "back-$capture.png")
    echo "$capture: $lit pixels lit after the device came back"
    [ "$lit" -gt 100 ] || fail "$capture: the device that came back is not read again ($lit pixels lit)"
done
echo "pulse_device_return: ok"
