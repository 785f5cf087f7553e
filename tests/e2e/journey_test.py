#!/usr/bin/python3
"""A child's day with the real program on a real desktop (tests/e2e/desktop.py): pairing with a
code through the pairing page, the rules arriving, a real X11 app in front counted until its
limit runs out (warnings, hidden, ended, the block window with the reason), asking for more
time, the parent's answer through the real-time push, sleep and wake, and the device removed.

The steps run in order on one program; a step whose part of the program is not there yet is
skipped with the reason, and so are the steps after it, except under WEXA_E2E_STRICT=1 (CTest),
where a missing part fails. The steps after a failed one are skipped. Screenshots go to WEXA_SHOTS.
"""
import datetime
import json
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import wait  # noqa: E402
from journey_extras import BrowserAndSleep  # noqa: E402

sys.path.insert(0, os.path.join(desktop.SOURCE, "tests/fake_service"))
import demo  # noqa: E402

STRICT = os.environ.get("WEXA_E2E_STRICT") == "1"
LIMIT = 75  # seconds of Galculator a day in this family: the 1-minute warning comes at once
BEDTIME = demo.bedtime_away()  # the family's bedtime, hours away from whenever the run is
# Seconds a hidden main window keeps its page (a minute outside tests): the steps that show it
# again at once come within them, however busy the machine.
TEARDOWN = round(desktop.ceiling(3))


# The open dialog in the page: whether it scrolls, the window's inner size, and the boxes
# (left, top, width, height) of its Cancel and Send buttons.
DIALOG_FIT = """const d = document.querySelector('[role=dialog]');
if (!d) return null;
const boxes = [...d.querySelectorAll('button')].filter((b) => ['Cancel', 'Send'].includes(b.textContent.trim()))
  .map((b) => { const r = b.getBoundingClientRect(); return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)]; });
return {scrolls: d.scrollHeight > d.clientHeight + 1, width: innerWidth, height: innerHeight, buttons: boxes};"""


def colours(png, box):
    """How many colours the picture has inside the box (left, top, width, height)."""
    import subprocess
    import tempfile
    with tempfile.NamedTemporaryFile(suffix=".png") as f:
        f.write(png)
        f.flush()
        x, y, w, h = box
        out = subprocess.run(["convert", f.name, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-format", "%k", "info:"],
                             capture_output=True, text=True, timeout=desktop.ceiling(30))
    return int(out.stdout.strip() or 0)


def by_css(driver, css):
    from selenium.webdriver.common.by import By
    return driver.find_elements(By.CSS_SELECTOR, css)


def by_xpath(driver, xpath):
    from selenium.webdriver.common.by import By
    return driver.find_elements(By.XPATH, xpath)


def click(driver, xpath=None, css=None, limit=10):
    """Clicks the first element the path (or CSS selector) finds, as soon as it takes a click: a
    window that has just come, or a busy page, may not take one yet."""
    from selenium.common.exceptions import NoSuchWindowException

    def go():
        found = by_xpath(driver, xpath) if xpath else by_css(driver, css)
        if not found:
            return False
        try:
            found[0].click()
        except NoSuchWindowException:  # the click closed the window before it was answered
            return True
        except Exception:  # not interactable yet, or drawn again under our hands
            return False
        return True
    return wait(go, limit, 0.3)


def stamp(moment):
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")


class Journey(BrowserAndSleep, unittest.TestCase):
    missing = None  # the first part of the program found missing: later steps skip
    main_window = None  # the driver's handle of the main window, once a second one came
    broken = None  # the first step that failed: the later ones skip

    @classmethod
    def setUpClass(cls):
        cls.display = desktop.Display()
        cls.session = desktop.Session(cls.display)
        cls.session.keep_active()
        cls.family = desktop.Family(limit=LIMIT, bedtime=BEDTIME)
        cls.family.send(op="ws.pinger", every=30)  # the service keeps its channel alive
        cls.program = desktop.Program(cls.session, cls.family, env={"WEXA_TEST_TEARDOWN_SECONDS": str(TEARDOWN)})
        cls.app = None

    @classmethod
    def tearDownClass(cls):
        desktop.close_all(cls.program, cls.family, cls.session, cls.display)

    def setUp(self):
        if Journey.missing:
            self.skipTest(f"needs {Journey.missing}")
        if Journey.broken:
            self.skipTest(f"follows {Journey.broken}, which failed")

    def run(self, result=None):
        # The steps build on each other: after a failed one the rest would only wait out their
        # time limits on a program in the wrong state, so they are skipped (the run still fails).
        result = result or self.defaultTestResult()
        before = len(result.failures) + len(result.errors)
        outcome = super().run(result)
        if len(result.failures) + len(result.errors) > before:
            Journey.broken = Journey.broken or self._testMethodName
        return outcome

    def needs(self, what, present):
        if not present:
            Journey.missing = what
            if STRICT:  # under CTest a missing part is a failure, not a skip
                self.fail(f"the program lacks {what}")
            self.skipTest(f"needs {what}")

    def shot(self, name, settle=0.0):
        """The whole screen; settle: seconds for a page that just changed to reach the screen
        (the web views paint a moment after their pages change)."""
        time.sleep(desktop.ceiling(settle))
        self.display.screenshot("e2e-" + name)

    # ---- the journey

    def test_1_pairing_page_pairs_with_the_code(self):
        p = self.program
        alive = wait(lambda: self.session.windows(p.proc.pid, "^Wexa$") or p.proc.poll() is not None, 60)
        self.needs("the application window", p.proc.poll() is None and alive)
        p.attach()
        from selenium.webdriver.common.by import By
        start = wait(lambda: p.driver.find_elements(By.XPATH, '//button[normalize-space()="Get started"]'), 30)
        self.assertTrue(start, "no welcome page")
        self.shot("0-welcome")
        self.assertTrue(click(p.driver, '//button[normalize-space()="Get started"]'), "Get started took no click")
        self.assertTrue(wait(lambda: by_css(p.driver, "[data-testid=pair-form] input"), 30), "no pairing page")
        probe = p.invoke("agent_state")
        self.needs("the agent's commands in the shell", probe.get("ok") or "not found" not in probe.get("error", ""))
        self.shot("1-pairing-page")
        field = by_css(p.driver, "[data-testid=pair-form] input")[0]
        field.send_keys(self.family.code.lower())  # typed as a child might; the page formats it
        button = by_css(p.driver, "[data-testid=pair-form] button[type=submit]")[0]
        # The security challenge passes by itself (the fake's page), then the button is free.
        self.assertTrue(wait(lambda: button.is_enabled(), 30), "the challenge never passed")
        self.assertTrue(click(p.driver, css="[data-testid=pair-form] button[type=submit]"),
                        "the pair button took no click")
        paired = wait(lambda: self._state_with(lambda st: st.get("paired")), 30)
        self.shot("1-paired")
        redeem = self.family.requests("/pairing/public/1.0/redeem")
        self.assertTrue(redeem, "no pairing request reached the service")
        self.assertEqual(json.loads(redeem[-1]["body"])["code"].replace("-", ""), self.family.code)
        self.assertTrue(paired, "the pairing page stayed")

    def test_2_rules_arrive(self):
        self.assertTrue(wait(lambda: self.family.requests("/policy/public/1.0/mine"), 30), "the rules were never asked")
        state = wait(lambda: self._state_with(lambda s: "Galculator" in json.dumps(s)), 30)
        self.assertTrue(state, "the rules never reached the agent's state")

    def test_3_the_app_in_front_is_counted(self):
        # The pairing page runs the protection self-test once paired; it starts and quits a
        # calculator of its own, so ours waits until the test is over.
        tested = wait(lambda: self._state_with(lambda s: s.get("selfTest")), 40)
        self.assertTrue(tested, "the self-test after pairing never ended")
        self.assertTrue(tested["selfTest"]["passed"], f"the self-test failed: {tested['selfTest']}")
        Journey.app = self.session.app("galculator")
        windows = wait(lambda: self.session.windows(self.app.pid), 20)
        self.assertTrue(windows, "galculator did not map")
        self.session.raise_window(windows[0])
        used = wait(lambda: self._state_with(lambda s: "galculator" in json.dumps(s).lower() and
                                             self._used(s, "galculator") >= 4), 30)
        self.assertTrue(used, "Galculator's time in front was never counted")
        self.shot("3-counted")

    def test_4_the_warning_comes_as_a_notification(self):
        warned = wait(lambda: [n for n in self.session.notifications() if "left" in n[0]], LIMIT)
        self.assertTrue(warned, f"no warning among {self.session.notifications()}")
        # Clicked, on itself or on its "Ask for more time" action, it brings the main window
        # with the ask dialog filled in for the app: at once, and after the hidden window's
        # page was let go (built again, the page hears the app's name once it listens).
        shown = self.session.notifications()
        number = shown.index(warned[0]) + 1  # the fake server numbers them from 1
        p = self.program
        # The child first leaves the welcome's check for the app itself.
        onward = '//button[normalize-space()="Go to Wexa" or normalize-space()="Continue anyway"]'
        go = wait(lambda: by_xpath(p.driver, onward) or by_xpath(p.driver, "//nav"), 30)
        if go and go[0].tag_name == "button":
            click(p.driver, onward)
        for action, let_go in (("default", False), ("ask", True)):
            for window in self.session.windows(p.proc.pid, "^Wexa$"):
                self.session.close_window(window)
            self.assertTrue(wait(lambda: not self.session.windows(p.proc.pid, "^Wexa$"), 10), "main stayed")
            if let_go:
                p.detach()  # the driver's session ends with the view
                self.assertTrue(wait(lambda: not p.web_processes(), TEARDOWN + 20), "the hidden page stayed")
            self.session.notification_action(number, action)
            self.assertTrue(wait(lambda: self.session.windows(p.proc.pid, "^Wexa$"), 20),
                            f"the {action} action did not bring the main window")
            if let_go:
                p.attach()
            # The dialog is there for the child to see: on top, its opening animation over.
            reason = wait(lambda: p.run("const d = document.querySelector('[role=dialog]');"
                                        "const f = d && [...d.querySelectorAll('textarea, input')]"
                                        ".find((f) => f.value.includes('Galculator'));"
                                        "if (!f || getComputedStyle(d).opacity !== '1') return null;"
                                        "const r = f.getBoundingClientRect();"
                                        "const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
                                        "return top && f.contains(top) ? f.value : null"), 20)
            self.assertTrue(reason, f"the {action} action opened no ask dialog for Galculator")
            p.screenshot(f"e2e-4-ask-{action}")  # the view itself: the screen can lag a frame
            p.run("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))")
        # The app goes on counting in front.
        self.session.raise_window(self.session.windows(self.app.pid)[0])

    def test_5_the_app_is_hidden_then_ended_and_the_block_window_says_why(self):
        # Used up: the app goes out of sight and the block window comes.
        hidden = wait(lambda: not self.session.windows(self.app.pid), LIMIT + 30)
        self.shot("5-limit-over")
        self.assertTrue(hidden, "Galculator stayed in sight after its limit")
        block = wait(lambda: self.session.windows(self.program.proc.pid, "Wexa"), 20)
        self.assertTrue(len(block) >= 1, "no block window")
        window = wait(lambda: next((w for w in self.session.windows(self.program.proc.pid, "Wexa")
                                    if self.session.xprop(w, "WM_WINDOW_ROLE") == '"block"'), None), 10)
        self.assertTrue(window, "no window with the role block")
        # The child brings it back at once (within the minute however slow this machine is: the
        # block window's other checks come after): now it is ended.
        for app_window in self.session.windows(self.app.pid, visible=False):
            self.session.activate(app_window)
        ended = wait(lambda: self.app.poll() is not None, 30)
        self.shot("5-ended")
        self.assertTrue(ended, "Galculator still runs after it came back within the minute")
        # The block window stays above the other windows and on every workspace.
        state = wait(lambda: (lambda v: v if "_NET_WM_STATE_ABOVE" in v else None)(
            self.session.xprop(window, "_NET_WM_STATE") or ""), 10)
        self.assertTrue(state, self.session.xprop(window, "_NET_WM_STATE"))
        self.assertEqual(self.session.xprop(window, "_NET_WM_DESKTOP"), "4294967295")  # openbox's sticky
        self.assertTrue(self.session.workspace(1), "the workspace did not change")
        try:
            self.assertTrue(self.session.viewable(window), "the block window stayed behind on the first workspace")
        finally:
            self.session.workspace(0)
        state = wait(lambda: self._state_with(lambda s: s.get("blocked")), 10)
        self.assertTrue(state, "the view never said what was blocked")
        self.assertEqual(state["blocked"]["label"], "Galculator")
        self.assertIn(state["blocked"]["why"]["reason"], ("APP_LIMIT", "DAILY_LIMIT"))

    def test_6_the_child_asks_for_more_time_from_the_block_window(self):
        p = self.program
        Journey.main_window = p.driver.current_window_handle
        block = wait(lambda: [h for h in p.driver.window_handles if h != self.main_window], 20)
        self.assertTrue(block, "the block window's page is not there to drive")
        p.driver.switch_to.window(block[0])
        self.assertTrue(click(p.driver, '//button[normalize-space()="Ask for more time"]'),
                        "no way to ask from the block window")
        self.assertTrue(wait(lambda: by_xpath(p.driver, '//button[normalize-space()="Send"]'), 10),
                        "the ask dialog did not open")
        reason = by_css(p.driver, "[role=dialog] input")
        self.assertEqual([r.get_attribute("value") for r in reason], ["For Galculator"])
        # The whole dialog in the 440 x 560 window, without scrolling: Cancel and Send inside the
        # window and drawn on the screen (more than one colour in each one's box).
        seen = {}

        def fits():
            fit = seen["fit"] = p.run(DIALOG_FIT)
            if not fit or fit["scrolls"] or len(fit["buttons"]) != 2:
                return False
            inside = all(x >= 0 and y >= 0 and x + w <= fit["width"] and y + h <= fit["height"] and w > 0 and h > 0
                         for x, y, w, h in fit["buttons"])
            png = p.driver.get_screenshot_as_png()
            return inside and all(colours(png, box) > 1 for box in fit["buttons"])
        self.assertTrue(wait(fits, 10, 0.5), f"the ask dialog does not fit the block window: {seen.get('fit')}")
        self.shot("6-ask", settle=1.5)
        self.assertTrue(click(p.driver, '//button[normalize-space()="Send"]'))
        sent = wait(lambda: by_xpath(p.driver, '//*[normalize-space()="Request sent"]'), 20)
        self.shot("6-sent", settle=1.5)
        self.assertTrue(sent, "the dialog never said the request was sent")
        created = self.family.requests("/request/public/1.0/create")
        self.assertEqual(len(created), 1, "one request for more time reaches the service")
        self.assertEqual(json.loads(created[0]["body"]), {"minutes": 15, "reason": "For Galculator"})
        self.assertTrue(created[0]["tls"])
        self.assertTrue(click(p.driver, '//*[@role="dialog"]//button[normalize-space()="OK"]'))

    def test_7_the_parent_says_yes_through_the_push_and_the_app_may_run_again(self):
        p, f = self.program, self.family
        now = datetime.datetime.now(datetime.timezone.utc)
        approved = {"id": "req-1", "minutes": 15, "approvedMinutes": 15, "reason": "For Galculator",
                    "status": "APPROVED", "createdAt": stamp(now - datetime.timedelta(seconds=20))}
        # What the service holds once the parent said yes: the grant in the rules, the decided
        # request in the list; then it tells the device through the open channel.
        rules = demo.family(version=2, calculator_seconds=LIMIT, bedtime=BEDTIME)
        rules["grants"] = [{"id": "grant-1", "minutes": 15, "startsAt": stamp(now - datetime.timedelta(seconds=5)),
                            "expiresAt": stamp(now + datetime.timedelta(hours=1))}]
        f.send(op="serve", path="/policy/public/1.0/mine", answer={"content": rules})
        f.send(op="serve", path="/request/public/1.0/list", answer={"content": {"content": [approved]}})
        self.assertTrue(f.push({"type": "request.decided", "data": {"request": approved}}),
                        "no real-time connection open")
        told = wait(lambda: [n for n in self.session.notifications() if n[0] == "Extra time approved"], 20)
        self.assertEqual(told[:1], [("Extra time approved", "You have 15 more minutes.")],
                         f"no approval among {self.session.notifications()}")
        # The push brought a sync: the grant is in the rules, the decided request in the list.
        granted = wait(lambda: self._state_with(lambda s: (s.get("rules") or {}).get("extraSec") == 900 and
                                                [r["status"] for r in s.get("requests") or []] == ["APPROVED"]), 20)
        self.assertTrue(granted, f"the granted 15 minutes never reached the view: {self._state_with(bool)}")
        # The child closes the block window and opens the app again: it stays, and is counted.
        block = p.driver.current_window_handle
        shown = self._block_windows()
        # Should the click go unanswered, what the desktop showed meanwhile goes with the failure.
        seen = []
        watch = threading.Timer(desktop.ceiling(30), lambda: seen.append(self._block_report(shown)))
        watch.start()
        try:
            clicked = click(p.driver, '//button[normalize-space()="OK"]')
        finally:
            watch.cancel()
        self.assertTrue(clicked, f"no OK on the block window {seen}")
        p.driver.switch_to.window(self.main_window)
        self.assertTrue(wait(lambda: block not in p.driver.window_handles and not self._block_windows(), 10),
                        f"the block window stayed: {self._block_report(shown)}")
        self.assertTrue(wait(lambda: self._state_with(lambda s: s.get("blocked") is None), 10), "the block stayed")
        before = self._used(granted, "galculator")
        Journey.app = self.session.app("galculator")
        windows = wait(lambda: self.session.windows(self.app.pid), 20)
        self.assertTrue(windows, "galculator did not map")
        self.session.raise_window(windows[0])
        counted = wait(lambda: self._state_with(lambda s: self._used(s, "galculator") >= before + 6), 30)
        self.shot("7-runs-again", settle=1.5)
        self.assertTrue(counted, "Galculator's time after the grant was never counted")
        self.assertIsNone(self.app.poll(), "Galculator was ended although time was granted")
        self.assertTrue(self.session.windows(self.app.pid), "Galculator was hidden although time was granted")
        self.assertIsNone(counted["blocked"])

    def test_9_the_service_removes_the_device(self):
        p, f = self.program, self.family
        if self.main_window:
            p.driver.switch_to.window(self.main_window)
        web = os.path.join(self.session.data(), "web.json")
        with open(web) as file:  # the rules the browser extensions read while paired
            self.assertIn("games.example", json.load(file)["webFilter"]["block"])
        f.send(op="serve", path="/policy/public/1.0/mine",
               answer={"status": 403, "code": 403, "messageKey": "device.revoked", "errorCode": "40300",
                       "message": "This device was removed"})
        self.assertTrue(f.push({"type": "policy.updated"}), "no real-time connection open")
        removed = wait(lambda: self._state_with(lambda s: s.get("removed")), 20)
        self.assertTrue(removed, "the device stayed paired")
        self.assertFalse(removed["paired"])
        notice = wait(lambda: by_xpath(p.driver, '//*[normalize-space()="A parent removed this computer from Wexa. '
                                                 'Pair it again with a new code."]'), 20)
        self.shot("9-removed", settle=1.5)
        self.assertTrue(notice, "no removed notice on the page")
        self.assertTrue(p.driver.current_url.endswith("/pair"), p.driver.current_url)
        self.assertTrue(by_css(p.driver, "[data-testid=pair-form] input"), "no pairing form")
        # The browser rules are gone from the bridge folder, with any queued site request.
        left = os.listdir(self.session.data())
        for name in ("web.json", "site-requests.jsonl", "site-requests.sending"):
            self.assertNotIn(name, left)
        # The channel is closed by the device itself.
        self.assertTrue(wait(lambda: not f.open_sockets(), 10), "the real-time connection stayed open")

    # ---- helpers

    def _block_windows(self):
        return self.session.block_windows(self.program.proc.pid)

    def _block_report(self, before):
        """Whether the block window on the screen is the one from before or a new one, and what the
        program's log says of its windows and blocks."""
        now = self._block_windows()
        log = os.path.join(self.session.home, "state", "tarnilo.app.wexa", "wexa.log")
        try:
            with open(log) as f:
                lines = [line.strip() for line in f if '"window' in line or "/blocked" in line]
        except OSError:
            lines = []
        return {"before": before, "now": now, "log": [line[:200] for line in lines[-12:]]}

    def _state_with(self, predicate):
        got = self.program.invoke("agent_state")
        if not got.get("ok"):
            if "not found" in got.get("error", ""):
                self.needs("the agent's commands in the shell", False)
            return None
        return got["value"] if predicate(got["value"]) else None

    @staticmethod
    def _used(state, app):
        """Seconds of use today the state shows for one app, found wherever it lists apps."""
        best = 0

        def walk(v):
            nonlocal best
            if isinstance(v, dict):
                names = " ".join(str(v.get(k, "")) for k in ("app", "id", "bundle", "bundleId", "label")).lower()
                if app in names:
                    for k in ("seconds", "usedSec", "used", "todaySec"):
                        if isinstance(v.get(k), (int, float)):
                            best = max(best, v[k])
                for x in v.values():
                    walk(x)
            elif isinstance(v, list):
                for x in v:
                    walk(x)

        walk(state)
        return best


if __name__ == "__main__":
    unittest.main(verbosity=2)
