#!/usr/bin/python3
"""Sets what a window manager announces on the root window, for the foreground tests.

root_property.py active WINDOW_ID         _NET_ACTIVE_WINDOW (type WINDOW), e.g. 0 for none
root_property.py supported [ATOM_NAME...] _NET_SUPPORTED (type ATOM) with these atoms
"""
import sys

from Xlib import Xatom, display

d = display.Display()
root = d.screen().root
what = sys.argv[1]
if what == "active":
    root.change_property(d.intern_atom("_NET_ACTIVE_WINDOW"), Xatom.WINDOW, 32, [int(sys.argv[2], 0)])
elif what == "supported":
    root.change_property(d.intern_atom("_NET_SUPPORTED"), Xatom.ATOM, 32, [d.intern_atom(n) for n in sys.argv[2:]])
else:
    sys.exit("unknown: " + what)
d.sync()
