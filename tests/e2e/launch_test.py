#!/usr/bin/python3
"""The ways a child on the same account can start an app, against the paired program on the
real desktop (tests/e2e/desktop.py): the family blocks XBoard and limits Galculator. Each launch
form of the blocked app is hidden within two ticks and reported as blocked; each form of the
limited app is counted under its own id. The forms: the program plainly, through a symlink, a
renamed copy, a hard link, launch records (GIO_LAUNCHED_DESKTOP_FILE) naming this program's
id or the empty (essential) id, one naming the user's own entry of this program's id, such
an entry claiming the app's window class, the program started through the ELF dynamic loader,
and copies with bytes appended under the program's own name and under another. Apart from the
table: the app in front while another X client keeps rewriting the root window's
_NET_ACTIVE_WINDOW to name a window of its own.

WEXA_TEST_SLOWDOWN (default 1) scales every ceiling.
"""
import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import ceiling, wait  # noqa: E402
from launch_forms import CALCULATOR, CHESS, TICK, Checks, command, forms  # noqa: E402

sys.path.insert(0, os.path.join(desktop.SOURCE, "tests/fake_service"))
import demo  # noqa: E402

PROTECTION = "/protection/public/1.0/report"
# Another X client that names a window of its own as the active one on the root window, at
# once again whenever anything else writes it there.
REWRITER = r"""
import sys
from Xlib import X, Xatom, display
d = display.Display()
root = d.screen().root
active = d.intern_atom("_NET_ACTIVE_WINDOW")
decoy = root.create_window(0, 0, 10, 10, 0, X.CopyFromParent)
root.change_attributes(event_mask=X.PropertyChangeMask)
def put():
    root.change_property(active, Xatom.WINDOW, 32, [decoy.id])
    d.flush()
put()
print(decoy.id, flush=True)
while True:
    e = d.next_event()
    if e.type == X.PropertyNotify and e.atom == active:
        v = root.get_full_property(active, Xatom.WINDOW)
        if not v or not len(v.value) or v.value[0] != decoy.id:
            put()
"""


class LaunchForms(Checks, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = desktop.Display()
        cls.session = desktop.Session(cls.display)
        cls.session.keep_active(every=5)
        cls.family = desktop.Family(limit=3600, bedtime=demo.bedtime_away())
        cls.session.pair(cls.family)
        cls.program = desktop.Program(cls.session, cls.family, "--hidden")
        cls.program.attach()
        got = wait(lambda: cls.state().get("rules"), 60, 0.5)
        if not got:
            raise RuntimeError("the rules never arrived")

    @classmethod
    def tearDownClass(cls):
        cls.program.close()
        cls.family.close()
        cls.session.close()
        cls.display.close()

    @classmethod
    def state(cls):
        got = cls.program.invoke("agent_state")
        if not got.get("ok"):
            raise AssertionError(got.get("error"))
        return got["value"]

    def home(self, *parts):
        return os.path.join(self.session.home, *parts)

    def forms(self, app):
        """(name, argv, environment) of each launch form of the app, making the files each needs."""
        return forms(self.home(), app)

    def start(self, argv, env_of):
        """The program in the form's way, with its launch record when it has one."""
        return self.session.app(*command(argv, env_of))

    def managed(self, pid):
        """The app's windows that the window manager manages, shown or already hidden (a
        blocked app can be hidden before we look)."""
        return [w for w in self.session.windows(pid, visible=False) if self.session.wm_state(w)]

    def front_window(self, proc, stays=True):
        """Brings the app's window to the front (xdotool waits until it is active). stays: it
        stays there for us to see (a blocked app's may be hidden again at once)."""
        windows = wait(lambda: self.managed(proc.pid), 20)
        self.assertTrue(windows, "the app never showed a window")
        # Not when the window manager gave it the front itself, nor (a blocked app) when the
        # program has put it away already: bringing it forward again would be the child's
        # return before the block window came, and that window, coming after, covers it.
        if self.session.front() != windows[0] and (stays or self.session.viewable(windows[0])):
            self.session.raise_window(windows[0])
        if stays:
            self.assertTrue(wait(lambda: self.session.front() == windows[0], 10),
                            "the app's window never came to the front")
        return windows[0]

    def sec(self, app_id):
        for entry in (self.state().get("today") or {}).get("apps") or []:
            if entry.get("id") == app_id:
                return entry.get("sec", 0)
        return 0

    def test_every_form_of_the_blocked_app_is_hidden_and_reported(self):
        forms, args = self.forms(CHESS)
        for name, argv, env_of in forms:
            with self.subTest(form=name):
                proc = self.start(argv + args, env_of)
                try:
                    window = self.front_window(proc, stays=False)
                    self.hidden_and_reported(lambda: proc.poll() is not None or not self.session.viewable(window),
                                             time.monotonic())
                    # The block window comes up once its page has drawn: it is on the screen
                    # before the next form comes to the front, so it cannot take the front
                    # from that form's window.
                    self.assertTrue(wait(lambda: self.session.block_windows(self.program.proc.pid), 15),
                                    "the block window never came up")
                finally:
                    desktop.stop(proc)
        self.assert_reported()

    def test_every_form_of_the_limited_app_is_counted_under_its_own_id(self):
        forms, args = self.forms(CALCULATOR)
        for name, argv, env_of in forms:
            with self.subTest(form=name):
                proc = self.start(argv + args, env_of)
                try:
                    self.front_window(proc)
                    start = self.sec("galculator")
                    grew = wait(lambda: self.sec("galculator") >= start + 2 * TICK, 4 * TICK + 5, 0.5)
                    self.assertTrue(grew, "the app was not counted under its own id")
                finally:
                    desktop.stop(proc)
        ids = {entry["id"] for entry in (self.state().get("today") or {}).get("apps") or []}
        self.assertLessEqual(ids, {"galculator", "xboard"}, "use counted under another name")


    def focused(self):
        """The client window with the keyboard focus, as the X server has it (not what the root
        window's property says)."""
        out = subprocess.run(["xdotool", "getwindowfocus"], env=self.session.env, capture_output=True, text=True,
                             timeout=ceiling(10)).stdout
        return out.strip()

    def rewriter(self):
        """Starts the other X client; returns it with the window it names as active."""
        proc = subprocess.Popen([desktop.PY, "-c", REWRITER], env=self.session.env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        self.session.procs.append(proc)
        decoy = proc.stdout.readline().strip()
        self.assertTrue(decoy, "the other X client never named its window")
        return proc, decoy

    def to_focus(self, proc):
        """Brings the app's window forward through the window manager and waits until it has
        the focus (xdotool's own wait reads the rewritten property)."""
        windows = wait(lambda: self.managed(proc.pid), 20)
        self.assertTrue(windows, "the app never showed a window")
        if self.focused() != windows[0]:
            self.session.activate(windows[0])
        self.assertTrue(wait(lambda: self.focused() == windows[0], 10), "the app's window never had the focus")
        return windows[0]

    def test_the_app_in_front_is_seen_while_another_client_rewrites_the_active_window(self):
        app_id, program, _, args = CHESS
        rewriter, decoy = self.rewriter()
        try:
            proc = self.session.app(program, *args)
            try:
                window = self.to_focus(proc)
                said = subprocess.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], env=self.session.env,
                                      capture_output=True, text=True, timeout=ceiling(10)).stdout
                self.assertIn(hex(int(decoy)), said, "the root window did not name the other client's window")
                self.hidden_and_reported(lambda: proc.poll() is not None or not self.session.viewable(window),
                                             time.monotonic())
            finally:
                desktop.stop(proc)
            self.assert_reported()

            app_id, program, _, args = CALCULATOR
            proc = self.session.app(program, *args)
            try:
                self.to_focus(proc)
                start = self.sec(app_id)
                grew = wait(lambda: self.sec(app_id) >= start + 2 * TICK, 4 * TICK + 5, 0.5)
                self.assertTrue(grew, "the app was not counted under its own id")

                # The parting lasts: the family hears of it in the protection report.
                def told():
                    for r in self.family.requests(PROTECTION):
                        body = r.get("body")
                        body = json.loads(body) if isinstance(body, str) else body
                        for check in body.get("checks") or []:
                            if check.get("key") == "APP_LIMITS" and "rewrote" in (check.get("detail") or ""):
                                return check
                    return None
                check = wait(told, 20, 0.5)
                self.assertTrue(check, "no protection report told of the rewritten active window")
                self.assertEqual(check["state"], "PARTIAL", check)
            finally:
                desktop.stop(proc)
        finally:
            desktop.stop(rewriter)


if __name__ == "__main__":
    unittest.main(verbosity=2)
