#!/usr/bin/python3
"""What a screen reader gets from the window, read through AT-SPI.

Run on a private X server and session bus (accessibility_test.sh): the
window's fields are found by role and must carry their labels' names, the
progress bar its value, and a message written into the message field must
reach the reader once, never as a blank first, and be announced once (a
notification shown with the message as its name) without moving the focus.
"""
import os
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

KDXUPDT = sys.argv[1]
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)


def find_app(name, limit=15.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == name:
                return app
        time.sleep(0.2)
    return None


def walk(node):
    yield node
    for child in node:
        if child is not None:
            yield from walk(child)


def pump(seconds):
    """Runs the event loop for a while, so that events reach the listener."""
    loop = GLib.MainLoop()
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    loop.run()


work = tempfile.mkdtemp()
os.makedirs(work + "/config")
image = work + "/fw.bin"
with open(image, "wb") as f:
    f.write(b"\0" * 4096)
with open(work + "/config/RIVURER.INI", "wb") as f:
    f.write(b"[CONFIG]\r\nHost=192.0.2.10\r\nPort=4000\r\nFile=" + image.encode() + b"\r\n")
env = dict(os.environ, XDG_CONFIG_HOME=work + "/config", XDG_STATE_HOME=work + "/state",
           QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
window = subprocess.Popen([KDXUPDT], env=env)
try:
    app = find_app("kdxupdt")
    check(app is not None, "the window is on the accessibility bus as kdxupdt")
    if app is None:
        sys.exit(1)
    time.sleep(0.5)
    nodes = list(walk(app))
    texts = [n for n in nodes if n.getRole() == pyatspi.ROLE_TEXT]
    names = sorted(n.name for n in texts)
    check(names == sorted(["IPアドレス", "ポート番号", "ファイル名", "メッセージ"]),
          "the four text fields are named from their labels: %s" % names)
    bars = [n for n in nodes if n.getRole() == pyatspi.ROLE_PROGRESS_BAR]
    check(len(bars) == 1 and bars[0].name == "進捗", "the progress bar is named 進捗")
    if bars:
        value = bars[0].queryValue()
        check((value.minimumValue, value.maximumValue, value.currentValue) == (0, 100, 0),
              "the progress bar tells its range and value (0..100, at 0)")

    message = next((n for n in texts if n.name == "メッセージ"), None)
    file_field = next((n for n in texts if n.name == "ファイル名"), None)
    events = []

    def on_text(event):
        if event.source == message:
            events.append((event.type, event.any_data))

    announced = []

    # What a reader presents as it appears, without the focus: a
    # notification shown with the message as its name.
    def on_showing(event):
        if event.detail1 == 1 and event.source.getRole() == pyatspi.ROLE_NOTIFICATION:
            announced.append(event.source.name)

    pyatspi.Registry.registerEventListener(on_text, "object:text-changed")
    pyatspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")
    pump(0.5)
    events.clear()
    announced.clear()
    # A file that does not exist typed into its field, and the field left:
    # the guidance is written anew.
    file_field.queryComponent().grabFocus()
    file_field.queryEditableText().setTextContents(work + "/none.bin")
    next(n for n in texts if n.name == "IPアドレス").queryComponent().grabFocus()
    pump(1.0)
    inserted = [str(data) for kind, data in events if kind.endswith("insert")]
    check(inserted == ["ファイル名を設定してください"],
          "the new guidance reached the reader once, with no blank before it: %s" % events)
    check(announced == ["ファイル名を設定してください"],
          "the new guidance was announced once: %s" % announced)
    address = next(n for n in texts if n.name == "IPアドレス")
    check(address.getState().contains(pyatspi.STATE_FOCUSED),
          "the announcement left the focus where the user put it")
    shown = message.queryText().getText(0, -1)
    check(shown == "ファイル名を設定してください", "the field holds the guidance: %r" % shown)
finally:
    window.terminate()
    window.wait()
    subprocess.run(["rm", "-rf", work])
sys.exit(1 if failures else 0)
