#!/usr/bin/python3
"""The paired program in a Wayland session on a real headless sway (sway 1.7 with XWayland), with
the demo family: the limited app (Galculator) as a native Wayland client in front is counted
under its own id; the blocked app (XBoard, an X11 program under XWayland) is put out of sight
(sway's scratchpad) within two ticks and reported as blocked. And a Wayland session whose
compositor the program cannot read: the protection report says so. sway refuses to run as
root: it runs in a user namespace of its own on a runtime folder of this test's.

WEXA_TEST_SLOWDOWN (default 1) scales every ceiling.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import ceiling, wait  # noqa: E402

sys.path.insert(0, os.path.join(desktop.SOURCE, "tests/fake_service"))
import demo  # noqa: E402

TICK = 2.0
BLOCKED = "/policy/public/1.0/blocked"
REPORT = "/protection/public/1.0/report"


def desktop_read(path):
    """The file's text, or None while it is missing or empty."""
    try:
        with open(path) as f:
            return f.read() or None
    except OSError:
        return None


class Sway:
    """A headless sway; `name` is its XWayland display, `socket` its Wayland socket's path,
    `ipc` its IPC socket's."""

    def __init__(self):
        self.runtime = tempfile.mkdtemp(prefix="wexa-sway-")
        os.chmod(self.runtime, 0o700)
        config = os.path.join(self.runtime, "config")
        with open(config, "w") as f:
            f.write("xwayland enable\n")
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1",
                   WLR_RENDERER="pixman")
        self.proc = subprocess.Popen(["unshare", "--user", "--map-user=1000", "--map-group=1000", "sway", "-c",
                                      config], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def sockets():
            names = os.listdir(self.runtime)
            ipc = [n for n in names if n.startswith("sway-ipc.")]
            way = [n for n in names if n.startswith("wayland-") and not n.endswith(".lock")]
            return (os.path.join(self.runtime, ipc[0]), os.path.join(self.runtime, way[0])) if ipc and way else None
        found = wait(sockets, 20)
        if not found:
            raise RuntimeError("sway did not start")
        self.ipc, self.socket = found
        out = os.path.join(self.runtime, "display")
        self.msg("exec", f"echo -n $DISPLAY > {out}")
        self.name = wait(lambda: desktop_read(out), 20)
        if not self.name:
            raise RuntimeError("sway gave no X display")

    def msg(self, *args, kind=None):
        cmd = ["swaymsg", "-s", self.ipc] + (["-r", "-t", kind] if kind else []) + list(args)
        return subprocess.run(cmd, capture_output=True, text=True, timeout=ceiling(10)).stdout

    def views(self):
        """(pid, focused, on the scratchpad) of every view, as sway's own client says."""
        out = []

        def walk(node, scratch):
            scratch = scratch or node.get("name") == "__i3_scratch"
            if "pid" in node:
                out.append((node["pid"], node.get("focused", False), scratch))
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child, scratch)
        try:
            walk(json.loads(self.msg(kind="get_tree")), False)
        except ValueError:
            pass
        return out

    def view(self, pid):
        return next((v for v in self.views() if v[0] == pid), None)

    def screenshot(self, name):
        return None

    def close(self):
        desktop.stop(self.proc)
        shutil.rmtree(self.runtime, ignore_errors=True)


class OnSway(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Sway()
        cls.session = desktop.Session(cls.display)
        cls.session.env.update(WAYLAND_DISPLAY=cls.display.socket, SWAYSOCK=cls.display.ipc,
                               XDG_SESSION_TYPE="wayland", XDG_CURRENT_DESKTOP="sway")
        # Someone at the computer: the pointer moves now and then (use counts only within two
        # minutes of the last input), through sway's own seat as a device would.
        cls.hands = threading.Event()

        def hands():
            while not cls.hands.wait(5):
                cls.display.msg("seat", "seat0", "cursor", "move", "1", "0")
        threading.Thread(target=hands, daemon=True).start()
        cls.family = desktop.Family(limit=3600, bedtime=demo.bedtime_away())
        cls.session.pair(cls.family)
        cls.program = desktop.Program(cls.session, cls.family, "--hidden")
        cls.program.attach()
        if not wait(lambda: cls.state().get("rules"), 60, 0.5):
            raise RuntimeError("the rules never arrived")

    @classmethod
    def tearDownClass(cls):
        cls.hands.set()
        desktop.close_all(cls.program, cls.family, cls.session, cls.display)

    @classmethod
    def state(cls):
        got = cls.program.invoke("agent_state")
        if not got.get("ok"):
            raise AssertionError(got.get("error"))
        return got["value"]

    def sec(self, app_id):
        for entry in (self.state().get("today") or {}).get("apps") or []:
            if entry.get("id") == app_id:
                return entry.get("sec", 0)
        return 0

    def start(self, argv, **env):
        proc = subprocess.Popen(argv, env=dict(self.session.env, **env), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.session.procs.append(proc)
        return proc

    def test_a_native_wayland_app_in_front_is_counted(self):
        proc = self.start(["galculator"], GDK_BACKEND="wayland")
        try:
            self.assertTrue(wait(lambda: (self.display.view(proc.pid) or (0, False))[1], 30),
                            "galculator never came to the front")
            start = self.sec("galculator")
            grew = wait(lambda: self.sec("galculator") >= start + 2 * TICK, 4 * TICK + 5, 0.5)
            self.assertTrue(grew, "the native Wayland app in front was not counted")
        finally:
            desktop.stop(proc)

    def test_a_blocked_xwayland_app_is_put_out_of_sight_and_reported(self):
        proc = self.start(["/usr/games/xboard", "-ncp"], GDK_BACKEND="x11")
        try:
            self.assertTrue(wait(lambda: self.display.view(proc.pid), 30), "xboard never showed a window")
            hidden = wait(lambda: proc.poll() is not None or (self.display.view(proc.pid) or (0, 0, True))[2],
                          2 * TICK + 5, 0.1)
            self.assertTrue(hidden, "the blocked app stayed on the screen")
            state = wait(lambda: (lambda s: s if (s.get("blocked") or {}).get("why", {}).get("reason")
                                  == "APP_BLOCKED" else None)(self.state()), 10, 0.5)
            self.assertTrue(state, "the view never said the app was blocked")
            reports = wait(lambda: self.family.requests(BLOCKED), 10)
            self.assertTrue(reports, "no blocked attempt was reported")
            body = reports[0].get("body")
            body = json.loads(body) if isinstance(body, str) else body
            self.assertEqual(body["target"]["id"], "xboard", body)
            # The block window comes up once its page has drawn: it is on the screen before the
            # next case puts an app in front, so it cannot take the front from that app.
            self.assertTrue(wait(lambda: self.display.view(self.program.proc.pid), 15),
                            "the block window never came up")
        finally:
            desktop.stop(proc)


class OnAnotherCompositor(unittest.TestCase):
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

    @classmethod
    def tearDownClass(cls):
        desktop.close_all(cls.program, cls.family, cls.session, cls.display)

    def test_the_protection_report_says_the_app_in_front_cannot_be_read_here(self):
        def checks():
            for entry in self.family.requests(REPORT):
                body = entry.get("body")
                body = json.loads(body) if isinstance(body, str) else body
                found = {c.get("key"): c for c in (body or {}).get("checks") or []}
                if "APP_LIMITS" in found:
                    return found
            return None
        found = wait(checks, 60, 0.5)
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
