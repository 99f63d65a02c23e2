#!/usr/bin/python3
"""A real X11 window for the foreground tests: sets WM_CLASS, _NET_WM_PID, the title and the
window type as told, maps itself, prints its id and lives until it is terminated.

window.py --instance quill --class Quill --pid 1234 --title "Draft" [--type dock] [--no-class]
          [--legacy-title]   (the title only in WM_NAME, as Latin-1 text, without _NET_WM_NAME)
"""
import argparse
import sys
import time

from Xlib import X, Xatom, display

parser = argparse.ArgumentParser()
parser.add_argument("--instance", default="")
parser.add_argument("--class", dest="cls", default="")
parser.add_argument("--no-class", action="store_true")
parser.add_argument("--pid", type=int, default=0)
parser.add_argument("--title", default="")
parser.add_argument("--type", default="")
parser.add_argument("--legacy-title", action="store_true")
args = parser.parse_args()

d = display.Display()
screen = d.screen()
w = screen.root.create_window(10, 10, 200, 100, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
                              background_pixel=screen.white_pixel)
if not args.no_class:
    w.set_wm_class(args.instance, args.cls)
if args.pid:
    w.change_property(d.intern_atom("_NET_WM_PID"), Xatom.CARDINAL, 32, [args.pid])
if args.title:
    w.change_property(Xatom.WM_NAME, Xatom.STRING, 8, args.title.encode("latin-1", "replace"))
    if not args.legacy_title:
        # Bytes that are not UTF-8 in the argument are passed on as they are.
        w.change_property(d.intern_atom("_NET_WM_NAME"), d.intern_atom("UTF8_STRING"), 8,
                          args.title.encode("utf-8", "surrogateescape"))
if args.type:
    kind = d.intern_atom("_NET_WM_WINDOW_TYPE_" + args.type.upper())
    w.change_property(d.intern_atom("_NET_WM_WINDOW_TYPE"), Xatom.ATOM, 32, [kind])
w.map()
d.sync()
print(w.id, flush=True)
while True:
    time.sleep(1)
    d.sync()
