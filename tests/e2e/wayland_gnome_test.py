#!/usr/bin/python3
"""The paired program in a Wayland session on a real headless GNOME Shell 43, with the demo
family. Its first start puts its shell extension in place: the shell loads it at the next
login, and until then the protection report's app checks say so. After the
next login (the shell started again): the limited app (Galculator) as a native Wayland client
in front is counted under its own id, and the blocked app (XBoard, an X11 program under
XWayland) is minimised within two ticks and reported as blocked.

The shell runs on the session's own private bus. A window that opens gets no focus here (no
input device ever touched the shell): leaving the shell's overview gives the top window the
focus, as a user's click would.

WEXA_TEST_SLOWDOWN (default 1) scales every ceiling.
"""
import os
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
import wayland  # noqa: E402
from desktop import wait  # noqa: E402
from wayland import BLOCKED, REPORT, TICK, GnomeShell  # noqa: E402

sys.path.insert(0, os.path.join(desktop.SOURCE, "tests/fake_service"))
import demo  # noqa: E402


class OnGnomeShell(wayland.Case):
    @classmethod
    def setUpClass(cls):
        cls.program = cls.family = cls.session = None
        cls.display = GnomeShell()
        try:
            cls.session = cls.display.open_session()
            # Someone at the computer: the pointer moves every few seconds through the shell's
            # remote-desktop interface, as a device would.
            cls.hands = threading.Event()
            cls.closing = threading.Event()
            cls.hands.set()
            wayland.keep_hands(cls)
            cls.family = desktop.Family(limit=3600, bedtime=demo.bedtime_away())
            cls.session.pair(cls.family)
        except BaseException:
            cls.tearDownClass()
            raise

    def test_the_extension_is_installed_told_until_the_next_login_and_then_reads_and_hides(self):
        cls = type(self)
        # First start: the extension is put in place, and loads only at the next login.
        cls.program = desktop.Program(self.session, self.family, "--hidden")
        cls.program.attach()
        waiting = "The Wexa extension of GNOME Shell is installed and starts at the next login."
        # (BACKGROUND says first that the program does not open at login: no user manager here.)
        found = wait(lambda: next((c for c in reversed(self.protection_checks(key="BACKGROUND"))
                                   if c["APP_LIMITS"].get("detail") == waiting), None), 60, 0.5)
        self.assertTrue(found, [c.get("APP_LIMITS") for c in self.protection_checks(key="BACKGROUND")])
        for key in ("APP_LIMITS", "SCHEDULES"):
            self.assertEqual(found[key], {"key": key, "state": "OFF", "detail": waiting})
        folder = os.path.join(self.session.env["XDG_DATA_HOME"], "gnome-shell/extensions/wexa@tarnilo.app")
        self.assertTrue(os.path.isfile(os.path.join(folder, "extension.js")))

        # The next login: the shell starts again with the extension, and so does the program.
        program, cls.program = cls.program, None
        self.display.relogin(self.session, program)
        sent = len(self.family.requests(REPORT))
        cls.program = desktop.Program(self.session, self.family, "--hidden")
        cls.program.attach()
        read = wait(lambda: next((c for c in self.protection_checks(sent, key="BACKGROUND")
                                  if c["APP_LIMITS"].get("state") != "OFF"), None), 60, 0.5)
        self.assertTrue(read, [c.get("APP_LIMITS") for c in self.protection_checks(sent, key="BACKGROUND")])
        self.assertTrue(wait(lambda: self.state().get("rules"), 60, 0.5), "the rules never arrived")

        # A native Wayland Galculator in front is counted.
        calculator = self.start(["galculator"], GDK_BACKEND="wayland")
        try:
            self.display.bring_forward()
            start = self.sec("galculator")
            grew = wait(lambda: self.sec("galculator") >= start + 2 * TICK, 4 * TICK + 10, 0.5)
            self.assertTrue(grew, "the native Wayland app in front was not counted")
        finally:
            desktop.stop(calculator)

        # The blocked XBoard under XWayland in front: minimised and reported.
        board = self.start(["/usr/games/xboard", "-ncp"], GDK_BACKEND="x11")
        try:
            windows = wait(lambda: self.session.windows(board.pid, visible=False), 30)
            self.assertTrue(windows, "xboard never showed a window")
            self.display.bring_forward()
            hidden = wait(lambda: board.poll() is not None or any(
                self.session.wm_state(w) == "Iconic" for w in self.session.windows(board.pid, visible=False)),
                2 * TICK + 10, 0.2)
            self.assertTrue(hidden, "the blocked app stayed on the screen")
            reports = wait(lambda: self.reports(BLOCKED), 10)
            self.assertTrue(reports, "no blocked attempt was reported")
            self.assertEqual(reports[0]["target"]["id"], "xboard", reports[0])
        finally:
            desktop.stop(board)


if __name__ == "__main__":
    unittest.main(verbosity=2)
