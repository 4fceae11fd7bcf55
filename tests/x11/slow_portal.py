#!/usr/bin/python3
"""A desktop portal that answers Inhibit only after DELAY seconds, later
than the window waits, for the window's tests: no real portal can be made
that slow on purpose. Like the real one, it makes the request before it
answers, and takes calls in order, so a Close sent meanwhile reaches the
request. Each call is one line in the log.
    slow_portal.py DELAY LOG READY_FILE
"""
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
delay = float(sys.argv[1])
log = open(sys.argv[2], "a", buffering=1, encoding="utf-8")


class Request(dbus.service.Object):
    @dbus.service.method("org.freedesktop.portal.Request", in_signature="", out_signature="")
    def Close(self):
        log.write("close %s\n" % self._object_path)
        self.remove_from_connection()


class Portal(dbus.service.Object):
    @dbus.service.method("org.freedesktop.portal.Inhibit", in_signature="sua{sv}",
                         out_signature="o", sender_keyword="sender")
    def Inhibit(self, window, flags, options, sender):
        time.sleep(delay)
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (
            sender[1:].replace(".", "_"), options["handle_token"])
        Request(bus, path)
        log.write("inhibit %s\n" % path)
        return dbus.ObjectPath(path)


name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
Portal(bus, "/org/freedesktop/portal/desktop")
open(sys.argv[3], "w").close()
GLib.MainLoop().run()
