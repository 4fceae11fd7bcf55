#!/usr/bin/python3
"""A stand-in for logind's or the screen saver's inhibition, for the
window's tests: neither service can run here (logind needs systemd as the
first process; no screen saver of Debian's serves the freedesktop name on a
bare X server). Each inhibition and its release is one line in the log.
    sleep_guard.py logind|screensaver LOG READY_FILE
logind serves the bus that DBUS_SYSTEM_BUS_ADDRESS names, as a stand-in
system bus; the screen saver the session bus.
"""
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
kind = sys.argv[1]
log = open(sys.argv[2], "a", buffering=1, encoding="utf-8")


class Login(dbus.service.Object):
    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        read, write = os.pipe()
        log.write("logind inhibit what=%s who=%s why=%s mode=%s\n" % (what, who, why, mode))

        # The lock holds while the caller keeps its end open.
        def closed(fd, condition):
            log.write("logind released\n")
            os.close(fd)
            return False

        GLib.io_add_watch(read, GLib.IO_HUP | GLib.IO_IN, closed)
        handle = dbus.types.UnixFd(write)
        os.close(write)
        return handle


class ScreenSaver(dbus.service.Object):
    @dbus.service.method("org.freedesktop.ScreenSaver", in_signature="ss", out_signature="u")
    def Inhibit(self, app, reason):
        log.write("screensaver inhibit app=%s reason=%s\n" % (app, reason))
        return dbus.UInt32(7)

    @dbus.service.method("org.freedesktop.ScreenSaver", in_signature="u", out_signature="")
    def UnInhibit(self, cookie):
        log.write("screensaver released %d\n" % cookie)


if kind == "logind":
    bus = dbus.SystemBus()
    name = dbus.service.BusName("org.freedesktop.login1", bus)
    Login(bus, "/org/freedesktop/login1")
else:
    bus = dbus.SessionBus()
    name = dbus.service.BusName("org.freedesktop.ScreenSaver", bus)
    ScreenSaver(bus, "/org/freedesktop/ScreenSaver")
open(sys.argv[3], "w").close()
GLib.MainLoop().run()
