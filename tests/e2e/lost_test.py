#!/usr/bin/python3
"""Neighbours of the paired program on the real desktop that end under it (one class a CTest
entry, each on its own display and family service):

- web_process: the WebKit web process of the main window, and then that of the block window,
  killed with SIGKILL: each window's page is back on the screen (its pixels, as an X client
  of the test's own reads them from the screen after the window was covered and uncovered, so
  that nothing drawn before the kill counts) and the log says which process ended and why;
- display: the X server killed with SIGKILL: the program logs the display's loss, says
  goodbye to the family service (the away request reaches it) and ends as a stop signal
  ends it, so that the login agent (Restart= of its unit) starts it again.

Environment as journey_test.py; ceilings grow with WEXA_TEST_SLOWDOWN (default 1), through wait().
"""
import json
import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import wait  # noqa: E402

sys.path.insert(0, os.path.join(desktop.SOURCE, "tests/fake_service"))
import demo  # noqa: E402

AWAY = "/device/public/1.0/away"
MINE = "/policy/public/1.0/mine"
# The demo family blocks XBoard.
CHESS = ["/usr/games/xboard", "-ncp"]
# A page of the front end on the screen has text and pictures: many colours; a view without
# its web process is one flat colour, as is the cover.
PAINTED = 8


class Screen:
    """The screen as an X client of the test's own sees it."""

    def __init__(self, name):
        from Xlib import X, display
        self.X = X
        self.x = display.Display(name)
        self.root = self.x.screen().root

    def box(self, window):
        """The window's content on the screen, without a fifth of it at each side (the page's
        edges may be flat): (x, y, width, height)."""
        w = self.x.create_resource_object("window", int(window))
        size = w.get_geometry()
        there = w.translate_coords(self.root, 0, 0)
        x, y = -there.x, -there.y
        return (x + size.width // 5, y + size.height // 5, size.width * 3 // 5, size.height * 3 // 5)

    def colours(self, box):
        """How many colours the screen shows inside the box."""
        x, y, width, height = box
        image = self.root.get_image(x, y, width, height, self.X.ZPixmap, 0xFFFFFFFF)
        data = image.data
        return len({data[i:i + 4] for i in range(0, len(data), 4)})

    def cover(self, box):
        """A flat window of the test's own over the box, above every other; returns it once the
        screen shows it."""
        x, y, width, height = box
        cover = self.root.create_window(x, y, width, height, 0, self.x.screen().root_depth,
                                        background_pixel=self.x.screen().black_pixel, override_redirect=True)
        cover.map()
        cover.raise_window()
        self.x.sync()
        wait(lambda: self.colours(box) == 1, 10, 0.1)
        return cover

    def uncover(self, cover):
        cover.destroy()
        self.x.sync()

    def close(self):
        self.x.close()


class WebProcess(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = desktop.Display()
        cls.session = desktop.Session(cls.display)
        cls.session.keep_active(every=5)
        cls.family = desktop.Family(limit=3600, bedtime=demo.bedtime_away())
        cls.session.pair(cls.family)
        cls.program = desktop.Program(cls.session, cls.family)
        cls.screen = Screen(cls.display.name)

    @classmethod
    def tearDownClass(cls):
        desktop.close_all(cls.screen, cls.program, cls.family, cls.session, cls.display)

    def painted(self, window):
        box = self.screen.box(window)
        return self.screen.colours(box) >= PAINTED

    def back_on_screen(self, window, shot):
        """Whether the window's page is drawn anew on the screen: covered by a flat window, then
        uncovered, it shows many colours again within the ceiling."""
        box = self.screen.box(window)
        cover = self.screen.cover(box)
        self.assertEqual(self.screen.colours(box), 1, "the cover is not over the window")
        self.screen.uncover(cover)
        ok = wait(lambda: self.screen.colours(box) >= PAINTED, 30, 0.25)
        self.display.screenshot(shot)
        return ok

    def ended_lines(self, label):
        return [line for line in desktop.log_lines(self.session)
                if line.get("message") == "web process ended" and line.get("window") == label]

    def kill_and_see_it_back(self, label, window, victims):
        self.assertTrue(victims, f"no web process of the {label} window")
        for pid in victims:
            os.kill(pid, signal.SIGKILL)
        self.assertTrue(wait(lambda: not set(victims) & set(self.program.web_processes()), 10))
        self.assertTrue(self.back_on_screen(window, f"lost-{label}-back"),
                        f"the {label} window stayed blank after its web process was killed")
        self.assertIsNone(self.program.proc.poll(), "the program ended")
        said = wait(lambda: self.ended_lines(label), 10)
        self.assertTrue(said, f"no log line says that the {label} window's web process ended")
        self.assertEqual(said[-1].get("reason"), "crashed", said[-1])

    def test_1_the_main_window_comes_back_after_its_web_process_is_killed(self):
        p = self.program
        shown = wait(lambda: self.session.windows(p.proc.pid, "^Wexa$"), 60)
        self.assertTrue(shown, "no main window")
        main = shown[0]
        self.session.raise_window(main)
        self.assertTrue(wait(lambda: self.painted(main), 60, 0.5), "the main window never showed its page")
        # Its page runs in the program's only web process so far.
        self.kill_and_see_it_back("main", main, p.web_processes())
        # Another start of the program brings forward a window that shows its page.
        second = desktop.Program(self.session, self.family)
        self.assertEqual(second.proc.wait(desktop.ceiling(30)), 0)
        second.log.close()
        self.assertTrue(self.back_on_screen(main, "lost-main-second-start"))

    def test_2_the_block_window_comes_back_after_its_web_process_is_killed(self):
        p = self.program
        before = set(p.web_processes())
        self.session.app(*CHESS)
        found = wait(lambda: self.session.block_windows(p.proc.pid), 40)
        self.assertTrue(found, "no block window for XBoard")
        block = found[0]
        self.session.raise_window(block)
        self.assertTrue(wait(lambda: self.painted(block), 60, 0.5), "the block window never showed its page")
        self.kill_and_see_it_back("block", block, sorted(set(p.web_processes()) - before))


class Display(unittest.TestCase):
    def test_the_x_server_killed_logs_says_goodbye_and_ends_for_a_restart(self):
        display = desktop.Display()
        session = desktop.Session(display)
        family = desktop.Family(limit=3600, bedtime=demo.bedtime_away())
        self.addCleanup(desktop.close_all, family, session, display)
        session.pair(family)
        p = desktop.Program(session, family, "--hidden")
        self.addCleanup(p.close)
        # Paired and at work: the rules came from the service.
        self.assertTrue(wait(lambda: family.requests(MINE), 60), "the program never asked for its rules")
        display.xvfb.kill()
        display.xvfb.wait()
        self.assertTrue(wait(lambda: p.proc.poll() is not None, 20), "the program outlived its display")
        # Ended as SIGTERM ends a paired program: the login agent's unit restarts every end but
        # status 0.
        self.assertEqual(p.proc.returncode, -signal.SIGTERM)
        lost = [line for line in desktop.log_lines(session) if line.get("message") == "the display is gone while paired"]
        self.assertTrue(lost, "no log line of the display's loss")
        self.assertEqual(lost[-1].get("display"), display.name, lost[-1])
        away = family.requests(AWAY)
        self.assertEqual(len(away), 1, "no goodbye reached the service")
        self.assertEqual(json.loads(away[0]["body"]), {})
        said = [line for line in desktop.log_lines(session) if line.get("message") == "said goodbye"]
        self.assertTrue(said and said[-1].get("why") == "display lost", said)


if __name__ == "__main__":
    unittest.main(verbosity=2)
