#!/usr/bin/python3
"""A StatusNotifierWatcher for the tests: owns org.kde.StatusNotifierWatcher and answers
RegisterStatusNotifierItem as the mode says, writing one line per call to the log file.

Modes: accept; refuse (org.freedesktop.DBus.Error.Failed "busy"); delay:SECONDS (answers late);
never (does not answer); absent (org.freedesktop.DBus.Error.UnknownObject, as a watcher that has
not exported its object yet); absent-once (absent for the first call, accept after it); release
(gives org.kde.StatusNotifierWatcher up, then accepts: a watcher that goes away as it answers).
"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

MODE = sys.argv[1]
LOG = sys.argv[2]


class Refused(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.Failed"


class Absent(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.UnknownObject"


class Watcher(dbus.service.Object):
    calls = 0

    @dbus.service.method("org.kde.StatusNotifierWatcher", in_signature="s", out_signature="",
                         sender_keyword="sender", async_callbacks=("reply", "error"))
    def RegisterStatusNotifierItem(self, service, sender, reply, error):
        with open(LOG, "a", encoding="utf-8") as log:
            log.write(f"REGISTER {service} {sender}\n")
        Watcher.calls += 1
        if MODE == "accept":
            reply()
        elif MODE == "refuse":
            error(Refused("busy"))
        elif MODE == "absent" or (MODE == "absent-once" and Watcher.calls == 1):
            error(Absent("no such object"))
        elif MODE == "absent-once":
            reply()
        elif MODE == "release":
            bus.release_name("org.kde.StatusNotifierWatcher")
            reply()
        elif MODE.startswith("delay:"):
            GLib.timeout_add(int(float(MODE[6:]) * 1000), lambda: reply() and False)
        # "never": no answer at all


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
watcher = Watcher(bus, "/StatusNotifierWatcher")
name = dbus.service.BusName("org.kde.StatusNotifierWatcher", bus)
GLib.MainLoop().run()
