"""An X window for the screensaver tests, made through libX11 itself (no
toolkit): a top-level window of the given size, mapped; prints its id, then
destroys it when a line comes on standard input, and ends.
Usage: lib_x_window.py WIDTH HEIGHT (DISPLAY from the environment)."""
import ctypes
import ctypes.util
import sys

x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XCreateSimpleWindow.restype = ctypes.c_ulong
x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                    ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
for name in ("XMapWindow", "XDestroyWindow"):
    getattr(x11, name).argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("lib_x_window: cannot open the display")
width, height = int(sys.argv[1]), int(sys.argv[2])
window = x11.XCreateSimpleWindow(display, x11.XDefaultRootWindow(display), 0, 0, width, height, 0, 0, 0)
x11.XMapWindow(display, window)
x11.XSync(display, 0)
print(window, flush=True)
sys.stdin.readline()
x11.XDestroyWindow(display, window)
x11.XSync(display, 0)
