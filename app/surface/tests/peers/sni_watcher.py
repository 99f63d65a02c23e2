# A StatusNotifierWatcher for the tray-host watcher tests: answers IsStatusNotifierHostRegistered
# with a value the test sets through test.Control.Set (no signal), counts the answers it gave
# (test.Control.Looks) and announces a host with test.Control.Announce (the watcher's
# StatusNotifierHostRegistered signal).
import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()


class Watcher(dbus.service.Object):
    registered = False
    looks = 0

    @dbus.service.method('org.freedesktop.DBus.Properties', in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        if interface != 'org.kde.StatusNotifierWatcher' or name != 'IsStatusNotifierHostRegistered':
            raise dbus.exceptions.DBusException('no such property', name='org.freedesktop.DBus.Error.InvalidArgs')
        self.looks += 1
        return dbus.Boolean(self.registered)

    @dbus.service.method('test.Control', in_signature='', out_signature='u')
    def Looks(self):
        return dbus.UInt32(self.looks)

    @dbus.service.method('test.Control', in_signature='b', out_signature='')
    def Set(self, value):
        self.registered = bool(value)

    @dbus.service.method('test.Control', in_signature='', out_signature='')
    def Announce(self):
        self.registered = True
        self.StatusNotifierHostRegistered()

    @dbus.service.signal('org.kde.StatusNotifierWatcher', signature='')
    def StatusNotifierHostRegistered(self):
        pass


import sys
watcher = Watcher(bus, '/StatusNotifierWatcher')
watcher.registered = len(sys.argv) > 1 and sys.argv[1] == 'registered'
name = dbus.service.BusName('org.kde.StatusNotifierWatcher', bus)
GLib.MainLoop().run()
