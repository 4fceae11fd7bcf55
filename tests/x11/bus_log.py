#!/usr/bin/python3
"""Logs what crosses the session bus between the window and the desktop,
one line a message, as dbus-monitor sees it (the bus's own monitoring
interface): the portal's Inhibit and its request's Response and Close, the
screen saver's and GNOME's Inhibit and release, notifications and the task
bar's LauncherEntry.
    bus_log.py LOG READY_FILE
"""
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
log = open(sys.argv[1], "a", buffering=1, encoding="utf-8")
RULES = [
    "interface='org.freedesktop.portal.Inhibit'",
    "interface='org.freedesktop.portal.Request'",
    "interface='org.freedesktop.Notifications',member='Notify'",
    "interface='com.canonical.Unity.LauncherEntry'",
    "interface='org.freedesktop.ScreenSaver'",
    "interface='org.gnome.SessionManager'",
]


def line(message):
    kind = message.get_type()
    if kind not in (dbus.lowlevel.MESSAGE_TYPE_METHOD_CALL, dbus.lowlevel.MESSAGE_TYPE_SIGNAL):
        return None
    interface, member = message.get_interface(), message.get_member()
    args = message.get_args_list()
    if interface == "org.freedesktop.portal.Inhibit" and member == "Inhibit":
        return "portal inhibit flags=%d reason=%s" % (args[1], args[2].get("reason"))
    if interface == "org.freedesktop.portal.Request" and member == "Response":
        return "portal response code=%d" % args[0]
    if interface == "org.freedesktop.portal.Request" and member == "Close":
        return "portal close"
    if member == "Notify":
        return "notify summary=%s body=%s" % (args[3], args[4])
    if member == "Update":
        return "launcher visible=%d progress=%.2f" % (
            bool(args[1].get("progress-visible")), args[1].get("progress", -1))
    if interface in ("org.freedesktop.ScreenSaver", "org.gnome.SessionManager"):
        return "%s %s" % (interface, member)
    return None


def seen(connection, message):
    text = line(message)
    if text is not None:
        log.write(text + "\n")


bus = dbus.SessionBus(private=True)
bus.add_message_filter(seen)
bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
                  "BecomeMonitor", "asu", (RULES, 0))
open(sys.argv[2], "w").close()
GLib.MainLoop().run()
