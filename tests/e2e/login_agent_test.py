#!/usr/bin/python3
"""The login agent under a real systemd user manager, on the real desktop (tests/e2e/desktop.py).

The program turns its login item on (the systemd user unit and the autostart entry) and is
then run by the unit, paired: a SIGTERM while paired sends the goodbye, ends the program, the
unit brings it back, and its next protection report says BACKGROUND off with the reason; the
same after the autostart entry is removed. A SIGTERM while not paired is an ordinary quit, and
the user manager going down (as at log-out) is the session's own stop, which leaves no trace
for the next start.

systemd runs a user manager only where the system was booted with systemd: the manager runs
in a mount namespace of its own in which /run/systemd/system exists (unshare, as root). Where
that cannot be done the test is skipped. WEXA_TEST_SLOWDOWN stretches every ceiling.
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import ceiling, wait  # noqa: E402

UNIT = "tarnilo.app.wexa.login.service"
REPORT = "/protection/public/1.0/report"
AWAY = "/device/public/1.0/away"
STOPPED = {"key": "BACKGROUND", "state": "OFF", "detail": "Wexa was stopped without being quit."}
LOGIN_OFF = {"key": "BACKGROUND", "state": "OFF", "detail": "Wexa does not open at login."}
ACTIVE = {"key": "BACKGROUND", "state": "ACTIVE"}


class UserManager:
    """systemd --user for the session's environment (its units inherit it)."""

    def __init__(self, env):
        self.env = env
        self.folder = tempfile.mkdtemp(prefix="wexa-user-manager-")
        os.makedirs(os.path.join(self.folder, "system"))
        self.proc = None
        if not os.path.exists("/lib/systemd/systemd") or not os.path.isdir("/run/systemd"):
            self.why = "no systemd here"
            return
        self.proc = subprocess.Popen(
            ["unshare", "-m", "--propagation", "private", "sh", "-c",
             'mount --bind "$0" /run/systemd && exec /lib/systemd/systemd --user', self.folder],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        up = wait(lambda: self.proc.poll() is not None or self.ctl("show", "--property=SystemState", "--value").stdout.strip()
                  in ("running", "degraded"), 30)
        self.why = None if up and self.proc.poll() is None else \
            "a user manager cannot run here (no mount namespace, or no privilege for it)"

    def ctl(self, *args):
        return subprocess.run(["systemctl", "--user", *args], env=self.env, capture_output=True, text=True,
                              timeout=ceiling(60))

    def main_pid(self):
        out = self.ctl("show", "--property=MainPID", "--value", UNIT).stdout.strip()
        return int(out) if out.isdigit() else 0

    def close(self):
        if self.proc is not None and self.proc.poll() is None:
            self.ctl("exit")
            try:
                self.proc.wait(ceiling(30))
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def background(entry):
    """The BACKGROUND check of one protection report request."""
    for check in json.loads(entry["body"] or "{}").get("checks") or []:
        if check.get("key") == "BACKGROUND":
            return check
    return None


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


class LoginAgent(desktop.OnDesktop, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.family = desktop.Family(limit=3600, port=desktop.free_port())
        self.addCleanup(self.family.close)
        # A test build's leak check would turn an ordinary end's status into 1.
        env = dict(self.session.env, WEXA_TEST_SERVICE_URL=self.family.base, WEXA_TEST_CA=self.family.ca,
                   ASAN_OPTIONS="detect_leaks=0")
        self.manager = UserManager(env)
        self.addCleanup(self.manager.close)
        if self.manager.why:
            self.skipTest(self.manager.why)

    def reports_after(self, count, limit):
        """The BACKGROUND checks of the protection reports after the first `count`, once there is one."""
        got = wait(lambda: self.family.requests(REPORT)[count:], limit, 0.5) or []
        return [background(r) for r in got]

    def test_a_kill_brings_the_program_back_and_is_reported(self):
        home = self.session.home
        unit_file = f"{home}/config/systemd/user/{UNIT}"
        entry = f"{home}/config/autostart/tarnilo.app.wexa.login.desktop"
        mark = os.path.join(self.session.data(), "running")
        # The test build takes its service from the environment only with "--automation".
        drop_in = f"{unit_file}.d"
        os.makedirs(drop_in)
        # Its session is the test's (the manager may give its units a bus of its own).
        names = ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "HOME", "XDG_DATA_HOME",
                 "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "LANG", "TZ",
                 "NO_AT_BRIDGE", "WEXA_TEST_SERVICE_URL", "WEXA_TEST_CA", "ASAN_OPTIONS")
        with open(f"{drop_in}/test.conf", "w") as f:
            f.write(f"[Service]\nExecStart=\nExecStart={desktop.WEXA} --hidden --automation\n"
                    f"StandardOutput=append:{home}/wexa-unit.out\nStandardError=append:{home}/wexa-unit.out\n")
            for name in names:
                f.write(f'Environment="{name}={self.manager.env[name]}"\n')

        # Not paired yet: the child turns the login item on, then the program is ended by
        # SIGTERM, which is an ordinary quit while not paired.
        by_hand = desktop.Program(self.session, self.family, env={"ASAN_OPTIONS": "detect_leaks=0"})
        self.addCleanup(by_hand.close)
        by_hand.attach()
        self.assertTrue(by_hand.invoke("agent_login_item").get("ok"))
        self.assertTrue(os.path.isfile(unit_file) and os.path.isfile(entry))
        self.assertEqual(self.manager.ctl("is-enabled", UNIT).stdout.strip(), "enabled")
        # Turning it on also started the unit, whose program finds this one running and ends.
        # Only once it has ended does a mark found below belong to the program ended by hand.
        self.assertTrue(wait(lambda: self.manager.main_pid() == 0, 60),
                        "the unit's own start did not end beside the running program")
        by_hand.detach()
        os.kill(by_hand.proc.pid, signal.SIGTERM)
        self.assertEqual(by_hand.proc.wait(ceiling(30)), 0)
        self.assertFalse(os.path.exists(mark))
        self.assertEqual(self.manager.ctl("stop", UNIT).returncode, 0)
        self.assertEqual(self.manager.main_pid(), 0)
        self.assertFalse(os.path.exists(mark))

        # Paired, run by the unit: its first report finds the login item on.
        self.session.pair(self.family)
        self.assertEqual(self.manager.ctl("start", UNIT).returncode, 0)
        first = self.manager.main_pid()
        self.assertTrue(first)
        self.assertEqual(self.reports_after(0, 60)[:1], [ACTIVE])

        # A kill while paired: the goodbye, then the end; the unit brings it back, and the new
        # run's first report says what happened.
        reports = len(self.family.requests(REPORT))
        goodbyes = len(self.family.requests(AWAY))
        os.kill(first, signal.SIGTERM)
        self.assertTrue(wait(lambda: not alive(first), 20))
        self.assertEqual(len(self.family.requests(AWAY)), goodbyes + 1)
        self.assertTrue(wait(lambda: self.manager.main_pid() not in (0, first), 30), "not back")
        self.assertEqual(self.reports_after(reports, 60)[:1], [STOPPED])

        # The autostart entry removed: the next report says the login item is off.
        reports = len(self.family.requests(REPORT))
        os.remove(entry)
        self.assertEqual(self.reports_after(reports, 90)[:1], [LOGIN_OFF])

        # The user manager going down is the session's own stop: a goodbye, and no mark left
        # for the next start.
        second = self.manager.main_pid()
        goodbyes = len(self.family.requests(AWAY))
        self.manager.close()
        self.assertFalse(alive(second))
        self.assertEqual(len(self.family.requests(AWAY)), goodbyes + 1)
        self.assertFalse(os.path.exists(mark))


if __name__ == "__main__":
    unittest.main()
