#!/usr/bin/python3
"""The ways a child on the same account can start an app (tests/e2e/launch_forms.py), against
the paired program in a Wayland session on a real headless compositor (WEXA_COMPOSITOR: sway,
kwin or gnome), with the demo family: it blocks XBoard and limits Galculator. Each launch form
of the blocked app (an X11 program under XWayland) is hidden within two ticks of its window
coming to the front and reported as blocked; each form of the limited app as a native Wayland
client (GTK forced to Wayland) is counted under its own id, and so is the limited app under
XWayland. After each table's first form, another process makes a hard link to the installed
program: its copies are still that program. What is in front and what is hidden is the
compositor's own word (tests/e2e/wayland.py).

WEXA_TEST_SLOWDOWN (default 1) scales every ceiling.
"""
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
import wayland  # noqa: E402
from desktop import wait  # noqa: E402
from launch_forms import CALCULATOR, CHESS, Checks, command, forms  # noqa: E402
from wayland import TICK  # noqa: E402


class LaunchFormsOnWayland(Checks, wayland.Case):
    @classmethod
    def setUpClass(cls):
        wayland.open_desktop(cls, wayland.kind(), 3600)

    def launch(self, argv, env_of, backend):
        """The form started as the child would, GTK on the given back end ("wayland", "x11")."""
        return self.start(command(argv, env_of), GDK_BACKEND=backend)

    def mine(self, pid):
        return [w for w in self.display.windows() if w[0] == pid]

    def front_window(self, proc, stays=True):
        """Brings the app's window to the front as a user's click would and waits until the
        compositor says it has the focus. stays=False (a blocked app): it may be hidden before
        that, or at once after."""
        shown = wait(lambda: proc.poll() is not None or self.mine(proc.pid), 30)
        self.assertTrue(shown, "the app never showed a window")
        if not stays and self.hidden(proc):
            return  # put away already: bringing it back would be the child's return
        asked = []

        def in_front():
            mine = self.mine(proc.pid)
            if any(w[2] for w in mine):
                return True
            if not stays and self.hidden(proc):
                return True
            # Clicked again after a second: a window that had just come up may not take it.
            if not asked or time.monotonic() - asked[-1] >= 1:
                asked.append(time.monotonic())
                self.display.focus(proc.pid)
            return False
        self.assertTrue(wait(in_front, 10, 0.1), "the app's window never came to the front")

    def counted(self, proc, app_id="galculator"):
        self.front_window(proc)
        start = self.sec(app_id)
        grew = wait(lambda: self.sec(app_id) >= start + 2 * TICK, 4 * TICK + 5, 0.5)
        self.assertTrue(grew, "the app was not counted under its own id")

    def shot(self, name):
        """The screen as the compositor draws it, kept for a failure's reader."""
        path = os.path.join(desktop.SHOTS, f"wayland-launch-{self.display.kind}-{re.sub(r'[^a-z0-9]+', '-', name)}.png")
        os.makedirs(desktop.SHOTS, exist_ok=True)
        self.display.screenshot(path)

    def neighbour(self, app):
        """Another process makes a hard link to the installed program (as another user's
        tool, or a package's, may): the program's status changes, not its entries."""
        link = os.path.join(self.session.home, "neighbour", app[0])
        os.makedirs(os.path.dirname(link), exist_ok=True)
        os.link(app[1], link)

    def test_every_form_of_the_blocked_app_is_hidden_and_reported(self):
        table, args = forms(self.session.home, CHESS)
        for at, (name, argv, env_of) in enumerate(table):
            if at == 1:
                self.neighbour(CHESS)
            with self.subTest(form=name):
                proc = self.launch(argv + args, env_of, "x11")
                try:
                    self.front_window(proc, stays=False)
                    self.hidden_and_reported(lambda: self.hidden(proc), time.monotonic())
                    # The block window comes up once its page has drawn: it is on the screen
                    # before the next form comes to the front, so it cannot take the front
                    # from that form's window.
                    self.assertTrue(wait(lambda: any(not w[1] for w in self.mine(self.program.proc.pid)), 15),
                                    "the block window never came up")
                except AssertionError:
                    self.shot("blocked " + name)
                    raise
                finally:
                    desktop.stop(proc)
        self.assert_reported()

    def test_every_form_of_the_limited_app_as_a_native_client_is_counted_under_its_own_id(self):
        table, args = forms(self.session.home, CALCULATOR)
        for at, (name, argv, env_of) in enumerate(table):
            if at == 1:
                self.neighbour(CALCULATOR)
            with self.subTest(form=name):
                proc = self.launch(argv + args, env_of, "wayland")
                try:
                    self.counted(proc)
                except AssertionError:
                    self.shot("native " + name)
                    raise
                finally:
                    desktop.stop(proc)
        ids = {entry["id"] for entry in (self.state().get("today") or {}).get("apps") or []}
        self.assertLessEqual(ids, {"galculator", "xboard"}, "use counted under another name")

    def test_the_limited_app_under_xwayland_is_counted_under_its_own_id(self):
        _, program, _, args = CALCULATOR
        proc = self.launch([program] + args, None, "x11")
        try:
            self.counted(proc)
        except AssertionError:
            self.shot("xwayland plain")
            raise
        finally:
            desktop.stop(proc)
        ids = {entry["id"] for entry in (self.state().get("today") or {}).get("apps") or []}
        self.assertLessEqual(ids, {"galculator", "xboard"}, "use counted under another name")


if __name__ == "__main__":
    unittest.main(verbosity=2)
