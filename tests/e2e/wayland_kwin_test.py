#!/usr/bin/python3
"""The paired program in a KDE Plasma Wayland session on a real KWin (kwin_wayland with its
virtual back end and XWayland, on the session's bus), with the demo family: the limited app
(Galculator) as a native Wayland client in front is counted; past its limit it is minimised; the
blocked app (XBoard, an X11 program under XWayland) is minimised within two ticks and reported
as blocked. And a KDE session without KWin's scripting: the protection report says so.

What KWin holds is read apart from the program: a script of the test's own, given to KWin with
busctl, prints each window's process, minimised state and focus to KWin's log.

WEXA_TEST_SLOWDOWN (default 1) scales every ceiling.
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
import wayland  # noqa: E402
from desktop import wait  # noqa: E402
from wayland import BLOCKED, TICK, KWin  # noqa: E402

sys.path.insert(0, os.path.join(desktop.SOURCE, "tests/fake_service"))
import demo  # noqa: E402

KDE_REASON = "The frontmost app cannot be read on this desktop (Wayland, KDE)."


class OnKWin(wayland.Case):
    @classmethod
    def setUpClass(cls):
        wayland.open_desktop(cls, "kwin", 3600)

    def test_a_native_wayland_app_in_front_is_counted(self):
        proc = self.start(["galculator"], GDK_BACKEND="wayland")
        try:
            self.assertTrue(wait(lambda: self.focused(proc.pid), 30), "galculator never came to the front")
            start = self.sec("galculator")
            grew = wait(lambda: self.sec("galculator") >= start + 2 * TICK, 4 * TICK + 5, 0.5)
            self.assertTrue(grew, "the native Wayland app in front was not counted")
        finally:
            desktop.stop(proc)

    def test_a_blocked_xwayland_app_is_minimised_and_reported(self):
        proc = self.start(["/usr/games/xboard", "-ncp"], GDK_BACKEND="x11")
        try:
            self.assertTrue(wait(lambda: self.display.window(proc.pid), 30), "xboard never showed a window")
            hidden = wait(lambda: self.hidden(proc), 2 * TICK + 5, 0.1)
            self.assertTrue(hidden, "the blocked app stayed on the screen")
            self.assertTrue(wait(lambda: self.blocked_reason() == "APP_BLOCKED", 10, 0.5),
                            "the view never said the app was blocked")
            reports = wait(lambda: self.reports(BLOCKED), 10)
            self.assertTrue(reports, "no blocked attempt was reported")
            self.assertEqual(reports[0]["target"]["id"], "xboard", reports[0])
            # The block window is a Wayland client of this KWin: it is up before the next case
            # puts an app in front.
            self.assertTrue(wait(lambda: self.display.window(self.program.proc.pid), 15),
                            "the block window never came up")
        finally:
            desktop.stop(proc)


class PastItsLimitOnKWin(wayland.Case):
    """Galculator has 6 s a day: in front as a native Wayland client, it uses them up and is
    minimised."""

    @classmethod
    def setUpClass(cls):
        wayland.open_desktop(cls, "kwin", 6)

    def test_a_native_wayland_app_past_its_limit_is_minimised(self):
        proc = self.start(["galculator"], GDK_BACKEND="wayland")
        try:
            self.assertTrue(wait(lambda: self.display.window(proc.pid), 30), "galculator never showed a window")
            hidden = wait(lambda: self.hidden(proc), 6 + 4 * TICK + 10, 0.2)
            self.assertTrue(hidden, "the app past its limit stayed on the screen")
            got = wait(lambda: (self.state().get("blocked") or {}).get("label"), 10, 0.5)
            self.assertEqual(got, "Galculator")
        finally:
            desktop.stop(proc)


class WithoutKWinsScripting(wayland.Case):
    """A KDE session whose KWin offers the program no scripting on its bus (KWin runs, on a bus
    of its own): the protection report says that the app in front cannot be read on this
    desktop."""

    @classmethod
    def setUpClass(cls):
        cls.display = KWin()
        cls.session = desktop.Session(cls.display)
        cls.other_bus = desktop.Bus(cls.session.env)
        cls.display.start(cls.session.env, cls.other_bus.address)
        cls.session.env.update(DISPLAY=cls.display.name, WAYLAND_DISPLAY=cls.display.socket,
                               XDG_SESSION_TYPE="wayland", XDG_CURRENT_DESKTOP="KDE")
        cls.family = desktop.Family(limit=3600, bedtime=demo.bedtime_away())
        cls.session.pair(cls.family)
        cls.program = desktop.Program(cls.session, cls.family, "--hidden")
        cls.program.attach()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.other_bus.close()

    def test_the_protection_report_says_the_app_in_front_cannot_be_read_here(self):
        found = wait(lambda: next(iter(self.protection_checks()), None), 60, 0.5)
        self.assertFalse(self.session.owns(self.session.session_bus, "org.kde.KWin"))
        self.assertTrue(found, "no protection report was sent")
        for key in ("APP_LIMITS", "SCHEDULES"):
            self.assertEqual(found[key], {"key": key, "state": "OFF", "detail": KDE_REASON})
        got = self.program.invoke("agent_state")
        self.assertTrue(got.get("ok"), got)
        self.assertEqual([c for c in got["value"].get("protection") or [] if c.get("key") == "APP_LIMITS"],
                         [{"key": "APP_LIMITS", "state": "OFF", "detail": KDE_REASON}])


if __name__ == "__main__":
    unittest.main(verbosity=2)
