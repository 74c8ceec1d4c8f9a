#!/usr/bin/python3
# A GTK 3 window holding one focused entry, for telling whether another window takes the keyboard
# focus from it. Prints "mapped" once shown, then "active 1" or "active 0" each time the window
# gains or loses the keyboard focus (as the display server says). Run with GDK_BACKEND=wayland for
# a native window of a Wayland session.
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


window = Gtk.Window(title="Focus probe")
entry = Gtk.Entry()
window.add(entry)
window.set_default_size(420, 80)
window.connect("notify::is-active", lambda w, _p: say("active %d" % (1 if w.is_active() else 0)))
window.connect("destroy", Gtk.main_quit)
window.show_all()
entry.grab_focus()
say("mapped")
Gtk.main()
