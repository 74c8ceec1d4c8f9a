#!/usr/bin/python3
# A GTK 3 window for the delivery tests, one focused widget of the kind asked for:
#   entry     a one-line entry
#   completing  a one-line entry that completes inline: when its whole text is the start of
#             "去台北車站" or of "[去台北] 車站", the rest is added at its end, selected
#   textview  a multi-line text view
#   button    a button (takes no text)
#   terminal  terminal-like: role "terminal", not editable through accessibility; Control+Shift+V
#             pastes the clipboard's text, Control+V types the control character U+0016
# Usage: text_probe.py <application id> <kind> [read delay ms]
# Prints "xid <window id>" once mapped ("wayland-mapped" for a Wayland window), "value <JSON text>"
# after every change and "clipboard-read" when the terminal has read the clipboard. Reads commands
# on stdin, one per line:
#   set <JSON text>    caret <offset>    select <start> <end>    get (value, and for an entry
#   "selection <start> <end>")
#   clipboard          (prints "clipboard <JSON text>": the clipboard's text as this window reads it)
import json
import os
import sys

# Started as from a desktop entry: the desktop names the process it starts in
# GIO_LAUNCHED_DESKTOP_FILE_PID. "self" asks for this process's id, set before anything runs.
if os.environ.get("GIO_LAUNCHED_DESKTOP_FILE_PID") == "self":
    os.environ["GIO_LAUNCHED_DESKTOP_FILE_PID"] = str(os.getpid())
    os.execv(sys.executable, [sys.executable] + sys.argv)

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
gi.require_version("Atk", "1.0")
from gi.repository import Atk, Gdk, GdkX11, Gio, GLib, Gtk  # noqa: E402,F401

app_id, kind = sys.argv[1], sys.argv[2]
read_delay = int(sys.argv[3]) if len(sys.argv) > 3 else 0
app = Gtk.Application(application_id=app_id, flags=Gio.ApplicationFlags.NON_UNIQUE)
state = {}


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def value():
    w = state["widget"]
    if isinstance(w, Gtk.Entry):
        return w.get_text()
    if isinstance(w, Gtk.TextView):
        b = w.get_buffer()
        return b.get_text(b.get_start_iter(), b.get_end_iter(), True)
    return ""


def report(*_):
    say("value " + json.dumps(value()))


def report_selection():
    w = state["widget"]
    if isinstance(w, Gtk.Entry):
        bounds = w.get_selection_bounds()
        start, end = bounds if bounds else (w.get_position(), w.get_position())
        say("selection %d %d" % (start, end))


def command(line):
    w = state["widget"]
    verb, _, arg = line.partition(" ")
    if verb == "set":
        text = json.loads(arg)
        if isinstance(w, Gtk.Entry):
            w.set_text(text)
        elif isinstance(w, Gtk.TextView):
            w.get_buffer().set_text(text)
    elif verb in ("caret", "select"):
        nums = [int(x) for x in arg.split()]
        start, end = (nums[0], nums[0]) if verb == "caret" else (nums[0], nums[1])
        if isinstance(w, Gtk.Entry):
            w.select_region(start, end)
            if start == end:
                w.set_position(start)
        elif isinstance(w, Gtk.TextView):
            b = w.get_buffer()
            b.select_range(b.get_iter_at_offset(end), b.get_iter_at_offset(start))
    elif verb == "get":
        report()
        report_selection()
    elif verb == "clipboard":
        Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).request_text(
            lambda clipboard, text: say("clipboard " + json.dumps(text or "")))


def on_stdin(channel, condition):
    line = channel.readline()
    if not line:
        app.quit()
        return False
    command(line.rstrip("\n"))
    return True


def on_terminal_key(widget, event):
    ctrl = event.state & Gdk.ModifierType.CONTROL_MASK
    shift = event.state & Gdk.ModifierType.SHIFT_MASK
    if ctrl and event.keyval in (Gdk.KEY_V, Gdk.KEY_v):
        buf = widget.get_buffer()
        if shift:
            def read():
                text = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or ""
                say("clipboard-read")
                buf.insert(buf.get_end_iter(), text)
                return False
            GLib.timeout_add(read_delay, read) if read_delay else read()
        else:
            buf.insert(buf.get_end_iter(), "\x16")
        return True
    return False


def on_activate(application):
    win = Gtk.ApplicationWindow(application=application, title="probe " + kind)
    win.set_default_size(420, 160)
    if kind in ("entry", "completing"):
        w = Gtk.Entry()
        w.connect("changed", report)
        if kind == "completing":
            store = Gtk.ListStore(str)
            store.append(["去台北車站"])
            store.append(["[去台北] 車站"])
            completion = Gtk.EntryCompletion(model=store, inline_completion=True, popup_completion=False)
            completion.set_text_column(0)
            completion.set_minimum_key_length(1)
            w.set_completion(completion)
    elif kind in ("textview", "terminal"):
        w = Gtk.TextView()
        w.get_buffer().connect("changed", report)
        if kind == "terminal":
            w.set_editable(False)
            w.set_cursor_visible(True)
            w.get_accessible().set_role(Atk.Role.TERMINAL)
            w.connect("key-press-event", on_terminal_key)
    else:
        w = Gtk.Button(label="OK")
    state["widget"] = w
    win.add(w)

    def on_map(widget, event):
        window = widget.get_window()
        # A Wayland window has no X id.
        say("xid %d" % window.get_xid() if hasattr(window, "get_xid") else "wayland-mapped")
        return False

    win.connect("map-event", on_map)
    win.show_all()
    w.grab_focus()
    ch = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(ch, GLib.IO_IN | GLib.IO_HUP, on_stdin)


app.connect("activate", on_activate)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, app.quit)
sys.exit(app.run([]))
