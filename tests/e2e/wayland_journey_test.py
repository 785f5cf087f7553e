#!/usr/bin/python3
"""The journey's block step in a Wayland session on a real headless compositor (WEXA_COMPOSITOR:
sway, kwin or gnome; tests/e2e/wayland.py starts it), with the paired program and a family:

Journey (entry e2e_wayland_journey_<compositor>): the limited app (Galculator) as a native
Wayland client in front is counted; its warning reaches the session's notification server
before its limit (on GNOME the shell's own; what the program sent there and the server's answer
are read by a bus monitor of the test's own); past its limit it is hidden and the block
window says why; the block window is a window of the compositor, its page is on the screen
(the compositor's own picture of it, against the view's own picture of the page), and the
placement Wayland does not grant is logged once for it however often it comes. The blocked app
(XBoard, an X11 program under XWayland) is hidden within two ticks and reported.

Idle (entry e2e_wayland_idle_<compositor>): with nobody at the computer for longer than two
minutes, the app in front is no longer counted; an input counts it again. Real minutes.

Expected values come from the compositor's own window list and screen, the fake family
service's recorded requests, the bus, and the program's texts as its users read them.
WEXA_TEST_SLOWDOWN (default 1) scales every ceiling.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
import wayland  # noqa: E402
from desktop import ceiling, wait  # noqa: E402

KIND = os.environ.get("WEXA_COMPOSITOR", "sway")
TICK = 2.0
LIMIT = 75  # Galculator's seconds a day in the journey's family: the warnings come at once
IDLE = 120  # seconds without input after which nothing is counted
BLOCKED = "/policy/public/1.0/blocked"
WARN_BODY = "Your time for Galculator is almost up. Save anything you need now."
PLACEMENT = "window placement not granted on Wayland: an ordinary window instead"


def server_pid(session):
    """The process that serves notifications on the session's bus, or None."""
    def bus(method, arg):
        return desktop.gdbus(session.env, session.env["DBUS_SESSION_BUS_ADDRESS"], "org.freedesktop.DBus",
                             "/org/freedesktop/DBus", "org.freedesktop.DBus." + method, arg).stdout
    owner = re.findall(r"'([^']+)'", bus("GetNameOwner", "org.freedesktop.Notifications"))
    pid = re.findall(r"\d+", bus("GetConnectionUnixProcessID", owner[0])) if owner else []
    return int(pid[-1]) if pid else None


def picture_colours(path, box=None):
    """How many colours the picture has (inside the box (left, top, width, height) when given)."""
    crop = ["-crop", "{2}x{3}+{0}+{1}".format(*box), "+repage"] if box else []
    out = subprocess.run(["convert", path, *crop, "-format", "%k", "info:"], capture_output=True, text=True,
                         timeout=ceiling(30))
    return int(out.stdout.strip() or 0)


def found_in(screen, box, page):
    """Where the page is best found on the screen within the box (left, top, width, height) of
    its window, and the share (0..1) of its pixels that differ there by more than a few
    percent: (share, offset). A window may hold more than its page (its own title bar)."""
    with tempfile.TemporaryDirectory() as folder:
        region = os.path.join(folder, "region.png")
        left, top, width, height = box
        subprocess.run(["convert", screen, "-crop", f"{width}x{height}+{left}+{top}", "+repage", "-alpha", "off",
                        region], check=True, timeout=ceiling(30))
        picture = os.path.join(folder, "page.png")
        subprocess.run(["convert", page, "-alpha", "off", picture], check=True, timeout=ceiling(30))
        size = subprocess.run(["identify", "-format", "%w %h", picture], capture_output=True, text=True,
                              timeout=ceiling(30)).stdout.split()
        out = subprocess.run(["compare", "-metric", "AE", "-fuzz", "8%", "-subimage-search", region, picture,
                              "null:"], capture_output=True, text=True, timeout=ceiling(120)).stderr
    got = re.match(r"\s*([0-9.e+]+)(?: \(.*?\))?(?: @ (\d+),(\d+))?", out)
    try:
        share = float(got.group(1)) / (int(size[0]) * int(size[1]))
    except (AttributeError, IndexError, ValueError):
        return 1.0, out.strip()[:200]
    return share, (got.group(2), got.group(3))


class Ordered(wayland.Case):
    """Steps that build on each other: after a failed one the rest are skipped (the run still
    fails), since they would wait out their ceilings on a program in the wrong state."""
    broken = None

    def setUp(self):
        if type(self).broken:
            self.skipTest(f"follows {type(self).broken}, which failed")

    def run(self, result=None):
        result = result or self.defaultTestResult()
        before = len(result.failures) + len(result.errors)
        outcome = super().run(result)
        if len(result.failures) + len(result.errors) > before:
            type(self).broken = type(self).broken or self._testMethodName
        return outcome

    def bring_to_front(self, proc, what):
        """The process's window up and brought to the front as a user's click would."""
        self.assertTrue(wait(lambda: self.display.window(proc.pid), 30), f"{what} never showed a window")

        def front():
            if (self.display.window(proc.pid) or (0, False, False))[2]:
                return True
            self.display.focus(proc.pid)
            return wait(lambda: (self.display.window(proc.pid) or (0, False, False))[2], 3, 0.2)
        self.assertTrue(wait(front, 30, 0.5), f"{what} never came to the front")


class Journey(Ordered):
    folder = page = box = None  # the block page's picture, and where its window was on the screen

    @classmethod
    def setUpClass(cls):
        cls.monitor = None
        wayland.open_desktop(cls, KIND, LIMIT)
        if KIND == "gnome":
            # The shell serves notifications itself, through the helper of its own that a GNOME
            # session's bus starts on demand (the quiet bus here starts none): the session's
            # stand-in server goes, and the shell's helper takes the name.
            try:
                desktop.stop(cls.session.notifier)
                helper = subprocess.Popen(["/usr/bin/gjs", "/usr/share/gnome-shell/org.gnome.Shell.Notifications"],
                                          env=cls.session.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                cls.session.procs.append(helper)
                if not wait(lambda: server_pid(cls.session) == helper.pid, 20, 0.2):
                    raise RuntimeError(f"GNOME Shell does not serve notifications (pid {server_pid(cls.session)})")
            except BaseException:
                cls.tearDownClass()
                raise
        cls.monitor = desktop.NotificationMonitor(cls.session.env, cls.session.env["DBUS_SESSION_BUS_ADDRESS"])
        cls.main = cls.program.driver.current_window_handle  # the main window's page
        cls.app = None

    @classmethod
    def tearDownClass(cls):
        if cls.monitor:
            cls.monitor.close()
        super().tearDownClass()

    def program_windows(self):
        return [w for w in self.display.windows() if w[0] == self.program.proc.pid]

    def block_handle(self):
        """The driver's handle of the block window's page, once it is there; the driver stays
        on the main window's page."""
        driver = self.program.driver
        found = None
        try:
            for handle in driver.window_handles:
                if handle == self.main:
                    continue
                driver.switch_to.window(handle)
                if driver.current_url.rstrip("/").endswith("/block"):
                    found = handle
                    break
        finally:
            driver.switch_to.window(self.main)
        return found

    def test_1_the_limited_app_is_counted_warned_and_hidden_and_the_block_window_says_why(self):
        # Started hidden, the program has no window on the screen yet.
        self.assertEqual(self.program_windows(), [], "the program showed a window before any block")
        Journey.app = self.start(["galculator"], GDK_BACKEND="wayland")
        self.bring_to_front(self.app, "galculator")
        start = self.sec("galculator")
        counted = wait(lambda: self.sec("galculator") >= start + 2 * TICK, 4 * TICK + 10, 0.5)
        self.assertTrue(counted, "the native Wayland app in front was not counted")

        # The warning reaches the notification server while the app is still in sight.
        warned = wait(lambda: [n for n in self.monitor.shown() if n[0] == "1 min left"], LIMIT, 0.5)
        shown_then = self.display.window(self.app.pid)
        self.assertTrue(warned, f"no last-minute warning among {self.monitor.shown()}")
        self.assertEqual(warned[0][1], WARN_BODY)
        self.assertTrue(shown_then and not shown_then[1], "the warning came only after the app was hidden")
        for summary, body, _ in self.monitor.shown():
            if summary.endswith(" min left"):
                self.assertRegex(summary, r"^[12] min left$")
                self.assertEqual(body, WARN_BODY)

        # Used up: out of sight, as the compositor has it.
        hidden = wait(lambda: self.hidden(self.app), LIMIT + 30, 0.5)
        self.assertTrue(hidden, f"Galculator stayed in sight after its limit: {self.display.window(self.app.pid)}")
        state = wait(lambda: (lambda s: s if (s.get("blocked") or {}).get("label") == "Galculator" else None)(
            self.state()), 10, 0.5)
        self.assertTrue(state, "the view never said Galculator was blocked")
        self.assertIn(state["blocked"]["why"]["reason"], ("APP_LIMIT", "DAILY_LIMIT"))

        # The block window is a window of the compositor.
        self.assertTrue(wait(self.program_windows, 20), "no block window in the compositor's list")

    def test_2_the_block_window_shows_its_page(self):
        handle = wait(self.block_handle, 20, 0.5)
        self.assertTrue(handle, "the block window's page is not there to drive")
        driver = self.program.driver
        folder = tempfile.mkdtemp(prefix="wexa-wl-shots-")
        Journey.folder = folder
        self.addClassCleanup(shutil.rmtree, folder, True)
        page = Journey.page = os.path.join(folder, "page.png")
        driver.switch_to.window(handle)
        try:
            label = wait(lambda: "Galculator" in driver.execute_script("return document.body.innerText"), 20)
            self.assertTrue(label, "the block page does not name Galculator")

            def settled():
                # The page drawn twice alike: its opening animation is over.
                first = driver.get_screenshot_as_png()
                time.sleep(0.3)
                second = driver.get_screenshot_as_png()
                if first != second:
                    return False
                with open(page, "wb") as f:
                    f.write(second)
                return True
            self.assertTrue(wait(settled, 20, 0.2), "the block page never stopped changing")
            self.program.screenshot(f"e2e-wayland-{KIND}-block-page")
        finally:
            driver.switch_to.window(self.main)
        # Not a blank: a page of text and pictures has many colours.
        self.assertGreater(picture_colours(page), 16, "the block window's page is blank")

        screen = os.path.join(folder, "screen.png")
        # Each of the three compositors gives a picture of its screen here (sway through grim,
        # KWin and GNOME Shell through their screenshot interfaces).
        self.assertTrue(wait(lambda: self.display.screenshot(screen), 20, 0.5), "the compositor gave no picture")
        box = Journey.box = self.display.box(self.program.proc.pid)
        self.assertTrue(box, "the compositor does not say where the block window is")

        # The screen shows the page where the block window is.
        def alike():
            self.display.screenshot(screen)
            return found_in(screen, box, page)[0] < 0.05
        same = wait(alike, 10, 0.5)
        shutil.copy(screen, os.path.join(desktop.SHOTS, f"e2e-wayland-{KIND}-block-screen.png"))
        self.assertTrue(same, f"the screen at {box} is not the block page: {found_in(screen, box, page)}")
        self.assertGreater(picture_colours(screen, box), 16, "the block window is blank on the screen")

    def test_3_a_blocked_xwayland_app_is_hidden_within_two_ticks_and_reported(self):
        # The child closes the block window first: the next block makes it again.
        driver = self.program.driver
        handle = self.block_handle()
        self.assertTrue(handle, "the block window's page is gone")
        driver.switch_to.window(handle)
        try:
            driver.execute_script("document.querySelector('[data-ok]').click()")
        finally:
            driver.switch_to.window(self.main)
        self.assertTrue(wait(lambda: not self.program_windows(), 20), "the block window stayed after OK")
        if self.box:
            # Where it was, the screen is no longer the page.
            screen = os.path.join(self.folder, "after.png")
            gone = wait(lambda: self.display.screenshot(screen) and found_in(screen, self.box, self.page)[0] > 0.3,
                        10, 0.5)
            self.assertTrue(gone, f"the block page stayed on the screen: {found_in(screen, self.box, self.page)}")

        board = self.start(["/usr/games/xboard", "-ncp"], GDK_BACKEND="x11")
        self.assertTrue(wait(lambda: self.display.window(board.pid), 30), "xboard never showed a window")
        self.display.focus(board.pid)
        hidden = wait(lambda: self.hidden(board), 2 * TICK + 5, 0.1)
        self.assertTrue(hidden, f"the blocked app stayed on the screen: {self.display.window(board.pid)}")

        def reported():
            for entry in self.family.requests(BLOCKED):
                body = entry.get("body")
                body = json.loads(body) if isinstance(body, str) else body
                if (body or {}).get("target", {}).get("id") == "xboard":
                    return body
            return None
        body = wait(reported, 10, 0.5)
        self.assertTrue(body, f"no blocked attempt of xboard was reported: {self.family.requests(BLOCKED)}")
        self.assertEqual(body["reason"], "APP_BLOCKED")
        state = wait(lambda: (lambda s: s if (s.get("blocked") or {}).get("why", {}).get("reason")
                              == "APP_BLOCKED" else None)(self.state()), 10, 0.5)
        self.assertTrue(state, "the view never said XBoard was blocked")
        # The block window came again, a window of the compositor.
        self.assertTrue(wait(self.program_windows, 20), "no block window in the compositor's list")

    def test_4_the_placement_wayland_does_not_grant_is_logged_once(self):
        # Ticks go by with the block window up: it is asked to show on each block.
        for _ in range(3):
            self.assertTrue(desktop.a_tick_passed(self.program.proc.pid), "the tick stopped")
        told = [line for line in desktop.log_lines(self.session) if line.get("message") == PLACEMENT]
        block = [line for line in told if line.get("window") == "block"]
        self.assertEqual(len(block), 1, told)
        self.assertEqual(block[0].get("refused"), "keep above, all workspaces, centred")
        windows = [line.get("window") for line in told]
        self.assertEqual(len(windows), len(set(windows)), f"told more than once for a window: {told}")


class Idle(Ordered):
    """Nobody at the computer: the harness's hands stop."""

    @classmethod
    def setUpClass(cls):
        wayland.open_desktop(cls, KIND, 3600)

    def test_an_app_in_front_is_not_counted_while_nobody_is_at_the_computer(self):
        app = self.start(["galculator"], GDK_BACKEND="wayland")
        self.bring_to_front(app, "galculator")
        start = self.sec("galculator")
        self.assertTrue(wait(lambda: self.sec("galculator") >= start + 2 * TICK, 4 * TICK + 10, 0.5),
                        "the native Wayland app in front was not counted")

        self.hands.clear()
        # The last input: a nudge of the hands still on its way ends within its own ceiling.
        quiet = time.monotonic() + ceiling(10)
        time.sleep(max(0.0, quiet - time.monotonic()))
        # Within two minutes of the last input it is still counted.
        early = self.sec("galculator")
        self.assertTrue(wait(lambda: self.sec("galculator") >= early + 2 * TICK, 4 * TICK + 10, 0.5),
                        "the app was not counted within two minutes of the last input")
        # Past them, nothing counts, tick after tick.
        time.sleep(max(0.0, quiet + IDLE + TICK - time.monotonic()))
        still = self.sec("galculator")
        for _ in range(4):
            self.assertTrue(desktop.a_tick_passed(self.program.proc.pid), "the tick stopped")
        self.assertEqual(self.sec("galculator"), still, "the app was counted with nobody at the computer")
        self.assertTrue((self.display.window(app.pid) or (0, False, False))[2], "the app left the front")

        # An input: counted again.
        self.display.nudge()
        grew = wait(lambda: self.sec("galculator") >= still + 2 * TICK, 4 * TICK + 10, 0.5)
        self.assertTrue(grew, "the app was not counted again after an input")


if __name__ == "__main__":
    unittest.main(verbosity=2)
