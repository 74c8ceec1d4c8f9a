#!/usr/bin/python3
# A small GTK application for the desktop-session tests: one window with a focused text field.
# Prints "xid <window id>" once the window is mapped and "text <contents>" after every change.
# Usage: probe_window.py <application id> <window title>
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gio, GdkX11, GLib, Gtk  # noqa: E402,F401

app_id, title = sys.argv[1], sys.argv[2]
app = Gtk.Application(application_id=app_id, flags=Gio.ApplicationFlags.NON_UNIQUE)


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def on_activate(application):
    win = Gtk.ApplicationWindow(application=application, title=title)
    win.set_default_size(320, 80)
    entry = Gtk.Entry()
    entry.connect("changed", lambda e: say("text " + e.get_text()))
    win.add(entry)

    def on_map(widget, event):
        say("xid %d" % widget.get_window().get_xid())
        return False

    win.connect("map-event", on_map)
    win.show_all()
    entry.grab_focus()


app.connect("activate", on_activate)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, app.quit)
sys.exit(app.run([]))
