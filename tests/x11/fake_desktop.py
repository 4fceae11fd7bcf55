#!/usr/bin/python3
"""A desktop on the session bus, for the window's tests: the portal's
Inhibit with its requests, org.freedesktop.Notifications and the task bar's
LauncherEntry signal. Each call or signal is one line in the log file.
    fake_desktop.py LOG READY_FILE
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
log = open(sys.argv[1], "a", buffering=1, encoding="utf-8")
requests = []


class Request(dbus.service.Object):
    @dbus.service.method("org.freedesktop.portal.Request", in_signature="", out_signature="")
    def Close(self):
        log.write("close %s\n" % self._object_path)
        self.remove_from_connection()


class Portal(dbus.service.Object):
    @dbus.service.method("org.freedesktop.portal.Inhibit", in_signature="sua{sv}",
                         out_signature="o")
    def Inhibit(self, window, flags, options):
        path = "/org/freedesktop/portal/desktop/request/kdx/%d" % (len(requests) + 1)
        requests.append(Request(bus, path))
        log.write("inhibit flags=%d reason=%s %s\n" % (flags, options.get("reason"), path))
        return dbus.ObjectPath(path)


class Notifications(dbus.service.Object):
    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i",
                         out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        log.write("notify app=%s icon=%s summary=%s body=%s entry=%s\n"
                  % (app, icon, summary, body, hints.get("desktop-entry")))
        return dbus.UInt32(1)


def launcher(uri, properties):
    log.write("launcher %s visible=%d progress=%.2f\n"
              % (uri, bool(properties.get("progress-visible")), properties.get("progress", -1)))


portal_name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
notifications_name = dbus.service.BusName("org.freedesktop.Notifications", bus)
Portal(bus, "/org/freedesktop/portal/desktop")
Notifications(bus, "/org/freedesktop/Notifications")
bus.add_signal_receiver(launcher, signal_name="Update",
                        dbus_interface="com.canonical.Unity.LauncherEntry")
open(sys.argv[2], "w").close()
GLib.MainLoop().run()
