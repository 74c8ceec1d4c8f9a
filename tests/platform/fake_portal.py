#!/usr/bin/python3
# A remote-desktop portal on the session bus for tests (org.freedesktop.portal.Desktop, interface
# org.freedesktop.portal.RemoteDesktop), answering through Request objects as the real one does.
# Usage: fake_portal.py <answer>, where <answer> is what the user answers to Start ("grant",
# "refuse"), or a portal that answers out of shape: "empty-handle" (CreateSession's session_handle
# an empty string), "handle-not-string" (a number), "handle-not-a-path" (a string that is no
# object path), "response-not-ua{sv}" (CreateSession's Response signal carries a string),
# "devices-not-u" (Start grants with devices as a string), "no-keyboard" (Start grants a pointer
# alone).
# Prints "ready" once it owns its name, then one line per call: "CreateSession", "SelectDevices
# types=<n>", "Start", "key <keysym in hex> <state>".
import sys

from gi.repository import Gio, GLib

ANSWER = sys.argv[1]
XML = """<node><interface name='org.freedesktop.portal.RemoteDesktop'>
<method name='CreateSession'><arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>
<method name='SelectDevices'><arg type='o' direction='in'/><arg type='a{sv}' direction='in'/>
  <arg type='o' direction='out'/></method>
<method name='Start'><arg type='o' direction='in'/><arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>
  <arg type='o' direction='out'/></method>
<method name='NotifyKeyboardKeysym'><arg type='o' direction='in'/><arg type='a{sv}' direction='in'/>
  <arg type='i' direction='in'/><arg type='u' direction='in'/></method>
<property name='AvailableDeviceTypes' type='u' access='read'/>
<property name='version' type='u' access='read'/>
</interface></node>"""


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def request_path(sender, token):
    return "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)


def on_call(conn, sender, path, iface, method, params, invocation):
    args = params.unpack()
    if method == "NotifyKeyboardKeysym":
        say("key %x %d" % (args[2], args[3]))
        invocation.return_value(None)
        return
    options = args[-1]
    results = {}
    code = 0
    response = None
    if method == "CreateSession":
        say("CreateSession")
        results["session_handle"] = GLib.Variant(
            "s", "/org/freedesktop/portal/desktop/session/%s/%s" % (sender[1:].replace(".", "_"), options["session_handle_token"]))
        if ANSWER == "empty-handle":
            results["session_handle"] = GLib.Variant("s", "")
        elif ANSWER == "handle-not-string":
            results["session_handle"] = GLib.Variant("u", 7)
        elif ANSWER == "handle-not-a-path":
            results["session_handle"] = GLib.Variant("s", "session 1")
        elif ANSWER == "response-not-ua{sv}":
            response = GLib.Variant("(s)", ("granted",))
    elif method == "SelectDevices":
        say("SelectDevices types=%d" % options.get("types", 0))
    elif method == "Start":
        say("Start")
        if ANSWER == "refuse":
            code = 1
        elif ANSWER == "devices-not-u":
            results["devices"] = GLib.Variant("s", "keyboard")
        elif ANSWER == "no-keyboard":
            results["devices"] = GLib.Variant("u", 2)
        else:
            results["devices"] = GLib.Variant("u", 1)
    req = request_path(sender, options["handle_token"])
    invocation.return_value(GLib.Variant("(o)", (req,)))

    def respond():
        conn.emit_signal(sender, req, "org.freedesktop.portal.Request", "Response",
                         response or GLib.Variant("(ua{sv})", (code, results)))
        return False
    GLib.idle_add(respond)


def on_get(conn, sender, path, iface, prop):
    return GLib.Variant("u", 7 if prop == "AvailableDeviceTypes" else 1)


def on_bus(conn, name):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    conn.register_object("/org/freedesktop/portal/desktop", node.interfaces[0], on_call, on_get, None)


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE, on_bus,
                 lambda conn, name: say("ready"), lambda conn, name: loop.quit())
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
loop.run()
