#!/usr/bin/python3
"""A dbusmenu host for the tests, on libdbusmenu-glib's client: prints the menu at /MenuBar of the
given bus name as one JSON line (id, label, type, enabled, visible, toggle, children) and, when a
label is given, clicks the entry with that label."""
import json
import sys

import gi

gi.require_version('Dbusmenu', '0.4')
from gi.repository import Dbusmenu, GLib  # noqa: E402

NAME = sys.argv[1]
CLICK = sys.argv[2] if len(sys.argv) > 2 else None

client = Dbusmenu.Client.new(NAME, '/MenuBar')
loop = GLib.MainLoop()
done = False


def dump(item):
    return {
        'id': item.get_id(),
        'label': item.property_get('label'),
        'type': item.property_get('type'),
        'enabled': item.property_get_bool('enabled'),
        'visible': item.property_get_bool('visible'),
        'toggle': item.property_get('toggle-type'),
        'state': item.property_get_int('toggle-state'),
        'children': [dump(c) for c in item.get_children()],
    }


def find(item, label):
    if item.property_get('label') == label:
        return item
    for child in item.get_children():
        found = find(child, label)
        if found is not None:
            return found
    return None


def show():
    root = client.get_root()
    print(json.dumps(dump(root)), flush=True)
    if CLICK:
        target = find(root, CLICK)
        if target is not None:
            target.handle_event('clicked', GLib.Variant('i', 0), 0)
    GLib.timeout_add(300, loop.quit)
    return False


def on_layout(_client):
    global done
    root = client.get_root()
    if root is None or done or not root.get_children():
        return
    done = True
    # The client fetches the items' other properties after the layout; show them once they are in.
    GLib.timeout_add(500, show)


client.connect('layout-updated', on_layout)
GLib.timeout_add(5000, loop.quit)
loop.run()
