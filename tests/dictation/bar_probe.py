#!/usr/bin/python3
# The application the user is typing in while the bar shows: a GTK window covering the screen,
# blue, with a focused text field at the top. Reports "xid <id>" when mapped, "focus-in" and
# "focus-out" of the window, "text <contents>" after every change and "click <x> <y>" (screen
# coordinates) for every button press that reaches it.
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


css = Gtk.CssProvider()
css.load_from_data(b"window { background-color: #3366cc; }")
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)

win = Gtk.Window(title="bar probe")
win.set_decorated(False)
win.move(0, 0)
area = Gdk.Display.get_default().get_monitor(0).get_geometry()
win.set_default_size(area.width, area.height)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
entry = Gtk.Entry()
entry.connect("changed", lambda e: say("text " + e.get_text()))
box.pack_start(entry, False, False, 0)
win.add(box)
win.add_events(Gdk.EventMask.BUTTON_PRESS_MASK)
win.connect("button-press-event", lambda w, e: say("click %d %d" % (e.x_root, e.y_root)) or False)
win.connect("focus-in-event", lambda w, e: say("focus-in") or False)
win.connect("focus-out-event", lambda w, e: say("focus-out") or False)
win.connect("map-event", lambda w, e: say("xid %d" % w.get_window().get_xid()) or False)
win.connect("destroy", Gtk.main_quit)
win.show_all()
entry.grab_focus()
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, Gtk.main_quit)
Gtk.main()
