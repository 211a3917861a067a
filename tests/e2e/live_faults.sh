#!/bin/bash
# The live machine under faults, in its own Xvfb: SIGINT, SIGTERM and the
# window's close button end the run through the normal shut-down (exit 0);
# the window destroyed or the X server going away end it through the
# shut-down too, with a message of ours and status 1. Skips (77) without Xvfb
# or xdotool.
set -u
bin=$(realpath "$1")
. "$(dirname "$(realpath "$0")")/lib_proc.sh"
need_tools Xvfb xdotool xdpyinfo python3
work_dir live-faults
xvfb_pid=
program_pid=
trap 'end_window_test; rm -rf "$WORK"' EXIT
fail_context() { sed 's/^/  stderr: /' err.txt 2>/dev/null; }

write_wav tone.wav 8000 1 1 240000 '128 + (i * 7) % 90'

# Sends WM_DELETE_WINDOW, as a window manager's close button does.
close_window() {
    DISPLAY=$display python3 - "$1" <<'PY'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
if not d:
    sys.exit("cannot open the display")
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]
ev = ClientMessage()
ev.type = 33  # ClientMessage
ev.window = int(sys.argv[1])
ev.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
ev.format = 32
ev.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(d, ev.window, 0, 0, ctypes.byref(ev))
x.XFlush(d)
PY
}

# Starts the program and waits for its window; sets program_pid and window.
launch() { launch_window "$bin" --input tone.wav --stats; }

start_xvfb 141 190 || { echo "SKIP: no X display could be started"; exit 77; }

for how in INT TERM close; do
    launch || { fail "$how: the window did not appear"; continue; }
    sleep 0.5
    if [ "$how" = close ]; then close_window "$window"; else kill -"$how" "$program_pid"; fi
    await_status "$program_pid" 50
    [ "$status" = 0 ] || fail "$how: exit status $status, expected 0"
    grep -q '"keys_read":1,' err.txt || fail "$how: the run did not end through one Esc"
done

# Another program destroys the window: one line of ours (not Xlib's request
# dump), the shut-down runs (the --stats line comes), status 1.
how="window destroyed"
launch || fail "$how: the window did not appear"
sleep 0.5
DISPLAY=$display xdotool windowclose "$window"
await_status "$program_pid" 30
[ "$status" = 1 ] || fail "$how: exit status $status, expected 1"
grep -q 'the window can no longer be drawn' err.txt || fail "$how: no message of ours"
grep -q 'X Error of failed request' err.txt && fail "$how: Xlib's dump was printed"
grep -q '"keys_read":' err.txt || fail "$how: the shut-down did not run (no --stats line)"

# The X server goes away during a recording: one line of ours (not Xlib's
# "X connection broken"), the shut-down runs and finishes the recording as a
# stop signal does, status 1, no hang and no core dump.
how="X server gone"
launch_window "$bin" --input tone.wav --stats --record gone.y4m || fail "$how: the window did not appear"
sleep 0.5
kill -9 "$xvfb_pid"
wait "$xvfb_pid" 2>/dev/null
forget_xvfb_locks
xvfb_pid=
await_status "$program_pid" 30
[ "$status" = hung ] && fail "$how: still running after 3 s"
[ "$status" = 1 ] || fail "$how: exit status $status, expected 1"
grep -q 'kaleidoscope: the display went away' err.txt || fail "$how: no message of ours"
grep -qiE 'X connection|XIO' err.txt && fail "$how: Xlib's line was printed"
grep -q '"keys_read":' err.txt || fail "$how: the shut-down did not run (no --stats line)"
python3 - <<'PY' || fail "$how: the recording was not finished"
import sys
try:
    data = open("gone.y4m", "rb").read()
except OSError as e:
    sys.exit("no recording: %s" % e)
header = b"YUV4MPEG2 W640 H480 F60:1 Ip A1:1 C444\n"
frame = 6 + 3 * 640 * 480
body = len(data) - len(header)
if not data.startswith(header) or body <= 0 or body % frame != 0:
    sys.exit("not whole frames: %d bytes" % len(data))
PY
ls gone.partial-* >/dev/null 2>&1 && fail "$how: a temporary file was left"

finish live_faults
