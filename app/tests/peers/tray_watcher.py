#!/usr/bin/python3
"""A StatusNotifierWatcher with a host for the program's tray tests: owns
org.kde.StatusNotifierWatcher, says a host is registered (IsStatusNotifierHostRegistered true and
the StatusNotifierHostRegistered signal once it owns the name), accepts every
RegisterStatusNotifierItem and writes "REGISTER <service> <sender>" to the log file (argv[1])."""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = 'org.kde.StatusNotifierWatcher'
LOG = sys.argv[1]


class Watcher(dbus.service.Object):
    items = []

    @dbus.service.method(WATCHER, in_signature='s', out_signature='', sender_keyword='sender')
    def RegisterStatusNotifierItem(self, service, sender):
        with open(LOG, 'a', encoding='utf-8') as log:
            log.write(f'REGISTER {service} {sender}\n')
        self.items.append(service)
        self.StatusNotifierItemRegistered(service)

    @dbus.service.method(WATCHER, in_signature='s', out_signature='')
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        if interface != WATCHER:
            raise dbus.exceptions.DBusException('no such interface', name='org.freedesktop.DBus.Error.InvalidArgs')
        return {
            'IsStatusNotifierHostRegistered': dbus.Boolean(True),
            'ProtocolVersion': dbus.Int32(0),
            'RegisteredStatusNotifierItems': dbus.Array(self.items, signature='s'),
        }

    @dbus.service.signal(WATCHER, signature='s')
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature='')
    def StatusNotifierHostRegistered(self):
        pass


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
watcher = Watcher(bus, '/StatusNotifierWatcher')
name = dbus.service.BusName(WATCHER, bus)
watcher.StatusNotifierHostRegistered()
GLib.MainLoop().run()
