#!/usr/bin/python3
"""Every page reached by navigation reaches the screen in the real WebKit view: a paired child
passes the check after pairing with "Go to Wexa" (or "Continue anyway"), then follows each
link of the sidebar. After each step the view's screenshot, cut to the content area, must not
be one flat colour: the page is in the document and drawn too.

Environment as journey_test.py; ceilings grow with WEXA_TEST_SLOWDOWN (default 1), through wait().
"""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import wait  # noqa: E402
from journey_test import by_xpath, click  # noqa: E402  (also puts the demo family on the path)
import demo  # noqa: E402

# The content area's box inside the view, without its scroll bar.
MAIN_BOX = """const m = document.querySelector('main');
if (!m) return null;
const r = m.getBoundingClientRect();
return [Math.round(r.left), Math.round(r.top), m.clientWidth, m.clientHeight];"""


def colours(png, box):
    """How many colours the picture has inside the box (left, top, width, height)."""
    with tempfile.NamedTemporaryFile(suffix=".png") as f:
        f.write(png)
        f.flush()
        x, y, w, h = box
        out = subprocess.run(["convert", f.name, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-format", "%k", "info:"],
                             capture_output=True, text=True, timeout=desktop.ceiling(30))
    return int(out.stdout.strip() or 0)


class PagesPaint(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = desktop.Display()
        cls.session = desktop.Session(cls.display)
        cls.family = desktop.Family(limit=3600, bedtime=demo.bedtime_away())
        cls.session.pair(cls.family)
        cls.program = desktop.Program(cls.session, cls.family)

    @classmethod
    def tearDownClass(cls):
        desktop.close_all(cls.program, cls.family, cls.session, cls.display)

    def painted(self, name):
        """Waits until the content area on screen holds more than one colour; the last count."""
        p = self.program
        last = {"n": 0}

        def check():
            box = p.run(MAIN_BOX)
            if not box or box[2] < 50 or box[3] < 50:
                return False
            last["n"] = colours(p.driver.get_screenshot_as_png(), box)
            return last["n"] > 1
        ok = wait(check, 10, 0.5)
        p.screenshot("paint-" + name)
        return ok, last["n"]

    def test_pages_after_the_check_and_every_sidebar_link_paint(self):
        p = self.program
        self.assertTrue(wait(lambda: self.session.windows(p.proc.pid, "^Wexa$"), 60), "no window")
        p.attach()
        self.assertTrue(wait(lambda: "Galculator" in str(p.invoke("agent_state")), 30), "no rules")
        # The check after pairing, as a child meets it: the welcome first, then the check's page.
        p.driver.get("wexa://localhost/pair")
        if wait(lambda: by_xpath(p.driver, '//button[normalize-space()="Get started"]'), 30):
            self.assertTrue(click(p.driver, '//button[normalize-space()="Get started"]'))
        onward = '//button[normalize-space()="Go to Wexa" or normalize-space()="Continue anyway"]'
        self.assertTrue(wait(lambda: by_xpath(p.driver, onward), 60), "the check after pairing never ended")
        self.assertTrue(click(p.driver, onward))
        self.assertTrue(wait(lambda: by_xpath(p.driver, "//nav"), 20), "no app shell")
        self.assertTrue(wait(lambda: "Hi, Mia" in p.run("return document.querySelector('main').innerText"),
                             20), "Today is not in the document")
        ok, n = self.painted("today")
        self.assertTrue(ok, f"Today is blank on screen after Go to Wexa ({n} colour)")
        links = p.run("return [...document.querySelectorAll('nav a[href]')].map(a => a.getAttribute('href'))")
        self.assertGreaterEqual(len(links), 3, links)
        for href in [*[h for h in links if h != "/"], "/"]:
            self.assertTrue(click(p.driver, css=f'nav a[href="{href}"]'), href)
            self.assertTrue(wait(lambda: p.run("return location.pathname") == href and
                                 p.run("return !!document.querySelector('main h1')"), 20), href)
            ok, n = self.painted("page" + href.replace("/", "-"))
            self.assertTrue(ok, f"{href} is blank on screen ({n} colour)")


if __name__ == "__main__":
    unittest.main(verbosity=2)
