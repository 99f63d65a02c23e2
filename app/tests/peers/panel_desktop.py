#!/usr/bin/python3
"""Desktop helpers for the panel tests, on the X display in DISPLAY.

dock HEIGHT   maps a dock along the bottom edge that reserves HEIGHT pixels, prints "ready"
              and stays until it is killed.
close ID      asks the window ID (hex or decimal) to close, as a window manager's close does.
"""
import sys
import time

from Xlib import X, Xatom, display
from Xlib.protocol import event


def dock(height):
    d = display.Display()
    screen = d.screen()
    width, full = screen.width_in_pixels, screen.height_in_pixels
    win = screen.root.create_window(0, full - height, width, height, 0, screen.root_depth,
                                    background_pixel=screen.black_pixel)
    win.change_property(d.intern_atom('_NET_WM_WINDOW_TYPE'), Xatom.ATOM, 32,
                        [d.intern_atom('_NET_WM_WINDOW_TYPE_DOCK')])
    win.change_property(d.intern_atom('_NET_WM_STRUT_PARTIAL'), Xatom.CARDINAL, 32,
                        [0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, width - 1])
    win.change_property(d.intern_atom('_NET_WM_STRUT'), Xatom.CARDINAL, 32, [0, 0, 0, height])
    win.map()
    d.sync()
    print('ready', flush=True)
    while True:
        time.sleep(3600)


def close(window_id):
    d = display.Display()
    win = d.create_resource_object('window', window_id)
    protocols = d.intern_atom('WM_PROTOCOLS')
    delete = d.intern_atom('WM_DELETE_WINDOW')
    message = event.ClientMessage(window=win, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    win.send_event(message, event_mask=X.NoEventMask)
    d.sync()


if __name__ == '__main__':
    if sys.argv[1] == 'dock':
        dock(int(sys.argv[2]))
    elif sys.argv[1] == 'close':
        close(int(sys.argv[2], 0))
