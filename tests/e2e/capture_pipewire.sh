#!/bin/bash
# Capture from a private PipeWire graph through its own client library, with
# no PulseAudio layer: the graph's daemon and session manager on a bus of
# their own, a null sink, and two players, "alpha" loud and "beta" near
# silence. --monitor must draw what plays; --device alpha draws alpha alone,
# --device beta (near silence) next to nothing; --list-devices names the
# players as applications; auto takes the graph when it answers; a player
# that stops and starts again is read again, and so is the monitor after the
# daemon restarted; without a session manager the program gives up opening
# within a few seconds. Skips (77) without PipeWire.
set -u
if [ -z "${KALEIDO_ON_PRIVATE_BUS:-}" ]; then
    command -v dbus-run-session >/dev/null || { echo "SKIP: dbus-run-session is not installed"; exit 77; }
    KALEIDO_ON_PRIVATE_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi
. "$(dirname "$(realpath "$0")")/lib_proc.sh"
BIN=$(realpath "$1")
HERE=$(dirname "$(realpath "$0")")
need_tools pipewire wireplumber wpctl pw-play pw-cli pw-link python3
work_dir capture-pipewire
FAIL_FAST=1
FAILED=0
helper_pids=
graph_pids=
stop_all() {
    local pid
    for pid in $helper_pids $graph_pids; do kill "$pid" 2>/dev/null; done
    rm -rf "$WORK"
}
trap stop_all EXIT
fail_context() { tail -n 20 live.err wp.log 2>/dev/null; }

mkdir -m 700 run
export XDG_RUNTIME_DIR=$WORK/run PIPEWIRE_RUNTIME_DIR=$WORK/run
unset PULSE_SERVER PIPEWIRE_REMOTE
mkdir -p graph-config/pipewire/pipewire.conf.d
cat > graph-config/pipewire/pipewire.conf.d/sink.conf <<'CONF'
context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = "speakers" node.description = "Speakers"
             media.class = "Audio/Sink" object.linger = true audio.position = [ FL FR ] } }
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = "phones" node.description = "Phones"
             media.class = "Audio/Sink" object.linger = true audio.position = [ FL FR ] } }
]
CONF
graph_env=(env XDG_CONFIG_HOME="$WORK/graph-config" XDG_STATE_HOME="$WORK/graph-state" XDG_DATA_HOME="$WORK/graph-data")
start_graph() {
    "${graph_env[@]}" pipewire >>pw.log 2>&1 &
    pipewire_pid=$!
    graph_pids+=" $pipewire_pid"
    for _ in $(seq 50); do pw-cli info 0 >/dev/null 2>&1 && break; sleep 0.1; done
}
start_graph
start_session_manager() {
    "${graph_env[@]}" wireplumber >>wp.log 2>&1 &
    wireplumber_pid=$!
    graph_pids+=" $wireplumber_pid"
    for _ in $(seq 50); do pw-cli ls Node 2>/dev/null | grep -q '"speakers"' && break; sleep 0.1; done
}
start_session_manager
pw-cli ls Node 2>/dev/null | grep -q '"speakers"' || fail "the private PipeWire graph did not start"

write_wav loud.wav 48000 1 2 $((48000 * 40)) \
    "int(20000 * math.sin(i * 2 * math.pi * 440 / rate) * (0.7 + 0.3 * math.sin(i * 2 * math.pi * 3 / rate)))"
write_wav quiet.wav 48000 1 2 $((48000 * 40)) "int(40 * math.sin(i * 2 * math.pi * 220 / rate))"
play() { # play NAME FILE: a player the graph lists under NAME, into the speakers
    pw-play --latency=20ms --target speakers -P "{ application.name = $1 }" "$2" 2>>play.err &
    eval "${1}_pid=$!"
    helper_pids+=" $!"
}
# node_id NAME: the graph's id of the node of that name.
node_id() {
    pw-cli ls Node 2>/dev/null | awk -v want="node.name = \"$1\"" '/^[[:space:]]*id [0-9]+,/ { id = $2; sub(",", "", id) } index($0, want) { print id; exit }'
}
set_default_sink() { wpctl set-default "$(node_id "$1")" || fail "cannot make $1 the default sink"; }
set_default_sink speakers
play alpha loud.wav
play beta quiet.wav
sleep 1

export SDL_VIDEODRIVER=offscreen
lit_pixels() {
    PYTHONPATH="$HERE" python3 -c "
import sys, lib_kpng as k
print(sum(1 for v in k.read_indexed_png(sys.argv[1])[3] if v))" "$1"
}
# start_live NAME ARGS...: the live machine in the background ($pid), its
# last frame into NAME.png; end_live NAME: SIGTERM, the exit status checked,
# and $lit what that frame lit; live NAME SECONDS ARGS...: both, SECONDS apart.
start_live() {
    local name=$1
    shift
    "$BIN" "$@" --dump-frame "$name.png" 2>>live.err &
    pid=$!
}
end_live() {
    kill -TERM "$pid"
    await_status "$pid" 100
    [ "$status" = 0 ] || fail "$1: the run ended with $status"
    lit=$(lit_pixels "$1.png")
    echo "$1: $lit pixels lit"
}
live() {
    local name=$1 seconds=$2
    shift 2
    start_live "$name" "$@"
    sleep "$seconds"
    end_live "$name"
}

listed=$("$BIN" --capture pipewire --list-devices 2>>live.err)
echo "$listed"
grep -qx '  Monitor of Speakers' <<<"$listed" || fail "the sink's monitor is not listed"
grep -qx '  alpha (application)' <<<"$listed" || fail "the player alpha is not listed as an application"
# With no PulseAudio layer, auto takes the graph's own stream.
grep -q 'alpha (application)' <<<"$("$BIN" --list-devices 2>>live.err)" || fail "auto does not list the graph"

live monitor 4 --capture pipewire --monitor
[ "$lit" -gt 100 ] || fail "--monitor does not draw what plays ($lit pixels lit)"
# The monitor follows the default sink: silent phones first, then the speakers.
set_default_sink phones
sleep 0.5
start_live follow --capture pipewire --monitor
sleep 3
pw-link -l 2>/dev/null | grep -A2 '^phones:monitor_FL' | grep -q kaleidoscope ||
    fail "--monitor does not capture the default sink's monitor"
set_default_sink speakers
sleep 3
end_live follow
[ "$lit" -gt 100 ] || fail "--monitor does not follow the default sink ($lit pixels lit)"

live alpha 4 --device alpha
alpha_lit=$lit
[ "$alpha_lit" -gt 100 ] || fail "--device alpha does not draw alpha ($alpha_lit pixels lit)"
live beta 4 --capture pipewire --device BETA
[ "$lit" -lt $((alpha_lit / 4)) ] || fail "--device beta draws more than beta alone ($lit pixels lit, alpha $alpha_lit)"

# The player stops and starts again: the capture reads it again.
start_live back --capture pipewire --device alpha
sleep 3
kill "$alpha_pid"
sleep 2.5
kill -0 "$pid" 2>/dev/null || fail "the program ended when its application stopped"
play alpha loud.wav
sleep 4
end_live back
[ "$lit" -gt 100 ] || fail "the application that came back is not read again ($lit pixels lit)"

# The daemon restarts: silence while it is gone, and the monitor is read
# again once it is back.
start_live restart --capture pipewire --monitor
sleep 3
kill "$wireplumber_pid" "$pipewire_pid" "$alpha_pid" "$beta_pid"
wait "$wireplumber_pid" "$pipewire_pid" 2>/dev/null
sleep 1.5
kill -0 "$pid" 2>/dev/null || fail "the program ended when the daemon went away"
start_graph
start_session_manager
play alpha loud.wav
sleep 5
end_live restart
[ "$lit" -gt 100 ] || fail "after the daemon restarted the monitor is not read again ($lit pixels lit)"

# No session manager: nothing links the stream, and the program gives up
# opening within a few seconds and goes on without sound.
kill "$wireplumber_pid"
wait "$wireplumber_pid" 2>/dev/null
"$BIN" --capture pipewire --monitor 2>lone.err &
pid=$!
sleep 5
kill -0 "$pid" 2>/dev/null && fail "without a session manager the program still waits for its stream after 5 s"
await_status "$pid" 100
cat lone.err
grep -q "session manager" lone.err || fail "without a session manager the program does not say why there is no sound"
echo "capture_pipewire: ok"
