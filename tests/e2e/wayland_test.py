#!/usr/bin/python3
"""The paired program in a Wayland session on a real headless sway (sway 1.7 with XWayland), with
the demo family: the limited app (Galculator) as a native Wayland client in front is counted
under its own id; the blocked app (XBoard, an X11 program under XWayland) is put out of sight
(sway's scratchpad) within two ticks and reported as blocked. And a Wayland session whose
compositor the program cannot read: the protection report says so. sway refuses to run as
root: it runs in a user namespace of its own on a runtime folder of this test's.

WEXA_TEST_SLOWDOWN (default 1) scales every ceiling.
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
import wayland  # noqa: E402
from desktop import wait  # noqa: E402
from wayland import BLOCKED, REPORT, TICK, Sway  # noqa: E402

sys.path.insert(0, os.path.join(desktop.SOURCE, "tests/fake_service"))
import demo  # noqa: E402


class OnSway(wayland.Case):
    @classmethod
    def setUpClass(cls):
        # Someone at the computer: the pointer moves now and then (use counts only within two
        # minutes of the last input), through sway's own seat as a device would.
        wayland.open_desktop(cls, "sway", 3600)

    def test_a_native_wayland_app_in_front_is_counted(self):
        proc = self.start(["galculator"], GDK_BACKEND="wayland")
        try:
            self.assertTrue(wait(lambda: self.focused(proc.pid), 30), "galculator never came to the front")
            start = self.sec("galculator")
            grew = wait(lambda: self.sec("galculator") >= start + 2 * TICK, 4 * TICK + 5, 0.5)
            self.assertTrue(grew, "the native Wayland app in front was not counted")
        finally:
            desktop.stop(proc)

    def test_a_blocked_xwayland_app_is_put_out_of_sight_and_reported(self):
        proc = self.start(["/usr/games/xboard", "-ncp"], GDK_BACKEND="x11")
        try:
            self.assertTrue(wait(lambda: self.display.window(proc.pid), 30), "xboard never showed a window")
            # Hidden: on sway's scratchpad.
            hidden = wait(lambda: self.hidden(proc), 2 * TICK + 5, 0.1)
            self.assertTrue(hidden, "the blocked app stayed on the screen")
            self.assertTrue(wait(lambda: self.blocked_reason() == "APP_BLOCKED", 10, 0.5),
                            "the view never said the app was blocked")
            reports = wait(lambda: self.reports(BLOCKED), 10)
            self.assertTrue(reports, "no blocked attempt was reported")
            self.assertEqual(reports[0]["target"]["id"], "xboard", reports[0])
            # The block window comes up once its page has drawn: it is on the screen before the
            # next case puts an app in front, so it cannot take the front from that app.
            self.assertTrue(wait(lambda: self.display.window(self.program.proc.pid), 15),
                            "the block window never came up")
        finally:
            desktop.stop(proc)


class OnAnotherCompositor(wayland.Case):
    """A Wayland session whose compositor tells the program nothing it can read (here: no
    socket at all, sway's IPC not named, a desktop of no family the program knows): the protection report
    says that the app in front cannot be read on this desktop, and nothing is counted."""

    @classmethod
    def setUpClass(cls):
        cls.display = Sway()
        cls.session = desktop.Session(cls.display)
        cls.session.env.update(WAYLAND_DISPLAY=os.path.join(cls.display.runtime, "wayland-none"),
                               XDG_SESSION_TYPE="wayland", XDG_CURRENT_DESKTOP="weston")
        cls.family = desktop.Family(limit=3600, bedtime=demo.bedtime_away())
        cls.session.pair(cls.family)
        cls.program = desktop.Program(cls.session, cls.family, "--hidden")
        cls.program.attach()

    def test_the_protection_report_says_the_app_in_front_cannot_be_read_here(self):
        found = wait(lambda: next(iter(self.protection_checks()), None), 60, 0.5)
        self.assertTrue(found, "no protection report was sent")
        reason = "The frontmost app cannot be read on this desktop (Wayland, weston)."
        for key in ("APP_LIMITS", "SCHEDULES"):
            self.assertEqual(found[key], {"key": key, "state": "OFF", "detail": reason})
        got = self.program.invoke("agent_state")
        self.assertTrue(got.get("ok"), got)
        self.assertEqual([c for c in got["value"].get("protection") or [] if c.get("key") == "APP_LIMITS"],
                         [{"key": "APP_LIMITS", "state": "OFF", "detail": reason}])


if __name__ == "__main__":
    unittest.main(verbosity=2)
