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
import json
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import ceiling, wait  # noqa: E402

sys.path.insert(0, os.path.join(desktop.SOURCE, "tests/fake_service"))
import demo  # noqa: E402

TICK = 2.0
BLOCKED = "/policy/public/1.0/blocked"
REPORT = "/protection/public/1.0/report"
KDE_REASON = "The frontmost app cannot be read on this desktop (Wayland, KDE)."


def read(path):
    """The file's text, or None while it is missing or empty."""
    try:
        with open(path) as f:
            return f.read() or None
    except OSError:
        return None


class KWin:
    """kwin_wayland with its virtual back end in a session: started once the session's bus is
    there (`start`); `name` is its XWayland display, `socket` its Wayland socket's path."""

    def __init__(self):
        self.name = ""
        self.proc = None
        self.scripts = 0

    def start(self, env, bus=None):
        """bus: the address of the bus KWin is on, when not the session's."""
        self.env = dict(env, DBUS_SESSION_BUS_ADDRESS=bus or env["DBUS_SESSION_BUS_ADDRESS"])
        runtime = env["XDG_RUNTIME_DIR"]
        self.socket = os.path.join(runtime, "wayland-kwin")
        self.log = os.path.join(runtime, "kwin.log")
        started = os.path.join(runtime, "kwin-started.sh")
        with open(started, "w") as f:
            f.write('#!/bin/sh\nprintf %s "$DISPLAY" > "$XDG_RUNTIME_DIR/kwin-display"\n')
        os.chmod(started, 0o700)
        kwin_env = {k: v for k, v in self.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        # kwin_wayland carries a file capability this machine's bounding set lacks, so exec()
        # refuses it: the loader runs it without, and KWin takes its own Qt platform when told.
        kwin_env.update(KWIN_FORCE_OWN_QPA="1", QT_LOGGING_RULES="kwin_scripting.debug=true")
        with open(self.log, "ab") as log:
            self.proc = subprocess.Popen(
                ["/lib64/ld-linux-x86-64.so.2", "/usr/bin/kwin_wayland", "--virtual", "--xwayland", "--socket",
                 "wayland-kwin", "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities", started],
                env=kwin_env, stdout=subprocess.DEVNULL, stderr=log)

        def up():
            return os.path.exists(self.socket) and "loadScript" in self.busctl("introspect", "org.kde.KWin",
                                                                                "/Scripting")
        if not wait(up, 30):
            raise RuntimeError("KWin did not start: " + (read(self.log) or "")[-2000:])
        self.name = wait(lambda: read(os.path.join(runtime, "kwin-display")), 30)
        if not self.name:
            raise RuntimeError("KWin gave no X display")

    def busctl(self, *args):
        return subprocess.run(["busctl", "--address=" + self.env["DBUS_SESSION_BUS_ADDRESS"], *args],
                              capture_output=True, text=True, timeout=ceiling(10)).stdout

    def windows(self):
        """(pid, minimised, focused) of every window KWin manages, as a script of ours prints it."""
        self.scripts += 1
        mark = f"wexa-e2e-windows-{self.scripts}:"
        path = os.path.join(self.env["XDG_RUNTIME_DIR"], f"kwin-test-{self.scripts}.js")
        with open(path, "w") as f:
            f.write("var out = '', all = workspace.clientList();\n"
                    "for (var i = 0; i < all.length; ++i)\n"
                    "  out += ' ' + all[i].pid + '/' + (all[i].minimized ? 1 : 0) + '/' +\n"
                    "         (all[i] === workspace.activeClient ? 1 : 0);\n"
                    f"print('{mark}' + out + ' .');\n")
        out = self.busctl("call", "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript", "ss", path,
                          f"wexa-e2e-{self.scripts}")
        if not out.startswith("i "):
            return []
        self.busctl("call", "org.kde.KWin", "/" + out.split()[1], "org.kde.kwin.Script", "run")

        def line():
            text = read(self.log) or ""
            at = text.find(mark)
            end = text.find(" .", at)
            return text[at + len(mark):end] if at >= 0 and end >= 0 else None
        # A script KWin did not get to print (seen once while XWayland took its first client)
        # is a reading of nothing: the callers ask again within their own ceilings.
        got = wait(line, 2, 0.05) or ""
        out = []
        for w in got.split():
            pid, minimized, active = w.split("/")
            out.append((int(pid), minimized == "1", active == "1"))
        return out

    def window(self, pid):
        return next((w for w in self.windows() if w[0] == pid), None)

    def screenshot(self, name):
        return None

    def close(self):
        desktop.stop(self.proc)


class KdeSession:
    """A KDE Plasma Wayland session on KWin, with the paired program of a family."""

    @classmethod
    def open(cls, case, limit):
        case.display = KWin()
        case.session = desktop.Session(case.display)
        try:
            case.display.start(case.session.env)
        except Exception:
            desktop.close_all(case.session, case.display)
            raise
        case.session.env.update(DISPLAY=case.display.name, WAYLAND_DISPLAY=case.display.socket,
                                XDG_SESSION_TYPE="wayland", XDG_CURRENT_DESKTOP="KDE")
        case.family = desktop.Family(limit=limit, bedtime=demo.bedtime_away())
        case.session.pair(case.family)
        case.program = desktop.Program(case.session, case.family, "--hidden")
        case.program.attach()
        if not wait(lambda: state(case.program).get("rules"), 60, 0.5):
            raise RuntimeError("the rules never arrived")


def state(program):
    got = program.invoke("agent_state")
    if not got.get("ok"):
        raise AssertionError(got.get("error"))
    return got["value"]


class Case(unittest.TestCase):
    @classmethod
    def tearDownClass(cls):
        desktop.close_all(cls.program, cls.family, cls.session, cls.display)

    def sec(self, app_id):
        for entry in (state(self.program).get("today") or {}).get("apps") or []:
            if entry.get("id") == app_id:
                return entry.get("sec", 0)
        return 0

    def start(self, argv, **env):
        proc = subprocess.Popen(argv, env=dict(self.session.env, **env), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.session.procs.append(proc)
        return proc

    def focused(self, pid):
        w = self.display.window(pid)
        return bool(w and w[2])

    def minimized(self, proc):
        """The process ended, or each window it has is minimised (it has one at least)."""
        if proc.poll() is not None:
            return True
        mine = [w for w in self.display.windows() if w[0] == proc.pid]
        return bool(mine) and all(w[1] for w in mine)


class OnKWin(Case):
    @classmethod
    def setUpClass(cls):
        KdeSession.open(cls, 3600)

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
            hidden = wait(lambda: self.minimized(proc), 2 * TICK + 5, 0.1)
            self.assertTrue(hidden, "the blocked app stayed on the screen")
            got = wait(lambda: (lambda s: s if (s.get("blocked") or {}).get("why", {}).get("reason")
                                == "APP_BLOCKED" else None)(state(self.program)), 10, 0.5)
            self.assertTrue(got, "the view never said the app was blocked")
            reports = wait(lambda: self.family.requests(BLOCKED), 10)
            self.assertTrue(reports, "no blocked attempt was reported")
            body = reports[0].get("body")
            body = json.loads(body) if isinstance(body, str) else body
            self.assertEqual(body["target"]["id"], "xboard", body)
            # The block window is a Wayland client of this KWin: it is up before the next case
            # puts an app in front.
            self.assertTrue(wait(lambda: self.display.window(self.program.proc.pid), 15),
                            "the block window never came up")
        finally:
            desktop.stop(proc)


class PastItsLimitOnKWin(Case):
    """Galculator has 6 s a day: in front as a native Wayland client, it uses them up and is
    minimised."""

    @classmethod
    def setUpClass(cls):
        KdeSession.open(cls, 6)

    def test_a_native_wayland_app_past_its_limit_is_minimised(self):
        proc = self.start(["galculator"], GDK_BACKEND="wayland")
        try:
            self.assertTrue(wait(lambda: self.display.window(proc.pid), 30), "galculator never showed a window")
            hidden = wait(lambda: self.minimized(proc), 6 + 4 * TICK + 10, 0.2)
            self.assertTrue(hidden, "the app past its limit stayed on the screen")
            got = wait(lambda: (state(self.program).get("blocked") or {}).get("label"), 10, 0.5)
            self.assertEqual(got, "Galculator")
        finally:
            desktop.stop(proc)


class WithoutKWinsScripting(Case):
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
        def checks():
            for entry in self.family.requests(REPORT):
                body = entry.get("body")
                body = json.loads(body) if isinstance(body, str) else body
                found = {c.get("key"): c for c in (body or {}).get("checks") or []}
                if "APP_LIMITS" in found:
                    return found
            return None
        found = wait(checks, 60, 0.5)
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
