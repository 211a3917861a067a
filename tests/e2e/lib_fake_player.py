"""A media player that plays nothing, for live_now_playing.sh: it owns
org.mpris.MediaPlayer2.NAME on the session bus, answers for its Player
interface's Metadata and PlaybackStatus, and takes lines on standard input:

  track 'ARTIST|TITLE' new metadata (PropertiesChanged with the values), a
                       Python string literal, so it may hold any character
  status STATUS        Playing, Paused or Stopped (PropertiesChanged)
  set 'ARTIST|TITLE'   new metadata, no signal
  invalidate           PropertiesChanged naming Metadata without its value
  quit                 leaves the bus

Usage: lib_fake_player.py NAME ARTIST|TITLE STATUS. Needs python3-dbus and
python3-gi (Debian's /usr/bin/python3 has them).
"""
import ast
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PATH = "/org/mpris/MediaPlayer2"
PLAYER = "org.mpris.MediaPlayer2.Player"
PROPERTIES = "org.freedesktop.DBus.Properties"


class Player(dbus.service.Object):
    def __init__(self, bus, track, status):
        super().__init__(bus, PATH)
        self.track = track
        self.status = status

    def metadata(self):
        artist, title = self.track.split("|", 1)
        return dbus.Dictionary({"xesam:artist": dbus.Array([artist], signature="s"),
                                "xesam:title": dbus.String(title),
                                "mpris:trackid": dbus.ObjectPath("/track/1")}, signature="sv")

    def values(self):
        return dbus.Dictionary({"Metadata": self.metadata(), "PlaybackStatus": dbus.String(self.status)},
                               signature="sv")

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.values()[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.values() if interface == PLAYER else {}

    @dbus.service.signal(PROPERTIES, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


def main():
    name, track, status = sys.argv[1:4]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    player = Player(bus, track, status)
    owned = dbus.service.BusName("org.mpris.MediaPlayer2." + name, bus)
    loop = GLib.MainLoop()

    pending = b""

    def command(source, condition):
        nonlocal pending
        # Whatever has come, whole lines at a time (several may come at once).
        data = os.read(0, 65536)
        pending += data
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            word, _, rest = line.decode().partition(" ")
            if word == "quit":
                data = b""
                break
            if word == "track":
                player.track = ast.literal_eval(rest)
                player.PropertiesChanged(PLAYER, {"Metadata": player.metadata()}, [])
            elif word == "set":
                player.track = ast.literal_eval(rest)
            elif word == "status":
                player.status = rest
                player.PropertiesChanged(PLAYER, {"PlaybackStatus": dbus.String(rest)}, [])
            elif word == "invalidate":
                player.PropertiesChanged(PLAYER, dbus.Dictionary({}, signature="sv"), ["Metadata"])
        if not data:
            loop.quit()
            return False
        return True

    GLib.io_add_watch(0, GLib.IO_IN | GLib.IO_HUP, command)
    print("ready", flush=True)
    loop.run()
    del owned


main()
