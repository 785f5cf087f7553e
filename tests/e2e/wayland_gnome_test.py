#!/usr/bin/python3
"""The paired program in a Wayland session on a real headless GNOME Shell 43, with the demo
family. Its first start puts its shell extension in place: the shell loads it at the next
login, and until then the protection report's app checks say so. After the
next login (the shell started again): the limited app (Galculator) as a native Wayland client
in front is counted under its own id, and the blocked app (XBoard, an X11 program under
XWayland) is minimised within two ticks and reported as blocked.

The shell runs on the session's own private bus. A window that opens gets no focus here (no
input device ever touched the shell): leaving the shell's overview gives the top window the
focus, as a user's click would.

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


class QuietBus(desktop.Bus):
    """A private dbus-daemon that starts only the settings service on demand: the shell asks
    for many of the session's services, and those would start and stay (file-system mounts of
    their own in the runtime folder among them)."""

    def __init__(self, env):
        self.folder = tempfile.mkdtemp(prefix="wexa-bus-")
        os.makedirs(os.path.join(self.folder, "services"))
        shutil.copy("/usr/share/dbus-1/services/ca.desrt.dconf.service", os.path.join(self.folder, "services"))
        config = os.path.join(self.folder, "bus.conf")
        with open(config, "w") as f:
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" '
                    '"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                    f'<busconfig><type>session</type><listen>unix:tmpdir={self.folder}</listen>'
                    f'<servicedir>{self.folder}/services</servicedir><policy context="default">'
                    '<allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/>'
                    '</policy></busconfig>\n')
        self.proc = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"],
                                     env=env, stdout=subprocess.PIPE, text=True)
        self.address = self.proc.stdout.readline().strip()

    def close(self):
        super().close()
        shutil.rmtree(self.folder, ignore_errors=True)


desktop.Bus = QuietBus


def parent(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rpartition(")")[2].split()[1])
    except (OSError, ValueError, IndexError):
        return 0


class GnomeShell:
    """A headless GNOME Shell on a session's bus; `name` is its XWayland display once
    started."""

    def __init__(self):
        self.name = ":0"  # until started
        self.proc = None
        self.env = None

    def start(self, env):
        self.env = env
        shell_env = dict(env, DBUS_SYSTEM_BUS_ADDRESS=env["DBUS_SESSION_BUS_ADDRESS"])
        for key in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"):
            shell_env.pop(key, None)
        self.proc = subprocess.Popen(["gnome-shell", "--headless", "--wayland", "--virtual-monitor", "1280x800"],
                                     env=shell_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait(lambda: self.overview() is not None, 60, 0.2):
            raise RuntimeError("GNOME Shell did not start")

        def xwayland():
            for entry in os.listdir("/proc"):
                if not entry.isdigit() or parent(int(entry)) != self.proc.pid:
                    continue
                try:
                    with open(f"/proc/{entry}/cmdline") as f:
                        args = f.read().split("\0")
                except OSError:
                    continue
                if os.path.basename(args[0]) != "Xwayland":
                    continue
                display = next((a for a in args if a.startswith(":")), None)
                auth = next((args[i + 1] for i, a in enumerate(args[:-1]) if a == "-auth"), None)
                if display:
                    return display, auth
            return None
        found = wait(xwayland, 20, 0.2)
        if not found:
            raise RuntimeError("GNOME Shell started no XWayland")
        self.name, auth = found
        env["DISPLAY"] = self.name
        if auth:
            env["XAUTHORITY"] = auth
        env["WAYLAND_DISPLAY"] = "wayland-0"
        self.leave_overview()

    def call(self, *args):
        return subprocess.run(["gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                               "/org/gnome/Shell", "--method", *args], env=self.env, capture_output=True, text=True,
                              timeout=ceiling(20)).stdout

    def overview(self):
        out = self.call("org.freedesktop.DBus.Properties.Get", "org.gnome.Shell", "OverviewActive")
        return None if not out else "true" in out

    def set_overview(self, on):
        self.call("org.freedesktop.DBus.Properties.Set", "org.gnome.Shell", "OverviewActive",
                  "<true>" if on else "<false>")

    def leave_overview(self):
        def left():
            self.set_overview(False)
            return self.overview() is False
        if not wait(left, 20, 0.3):
            raise RuntimeError("the overview stayed")

    def bring_forward(self):
        """The overview shown and left: the top window takes the focus."""
        self.set_overview(True)
        wait(lambda: self.overview() is True, 10, 0.1)
        self.leave_overview()

    def stop(self):
        if self.proc is None:
            return
        # The shell's own children (its input-method daemon, XWayland) outlive it unless ended.
        children = [int(e) for e in os.listdir("/proc") if e.isdigit() and parent(int(e)) == self.proc.pid]
        desktop.stop(self.proc)
        for pid in children:
            try:
                os.kill(pid, 15)
            except ProcessLookupError:
                pass
        self.proc = None

    def screenshot(self, name):
        return None

    def close(self):
        self.stop()


class Hands:
    """Someone at the computer: the pointer moves every few seconds through the shell's
    remote-desktop interface, as a device would (use counts only within two minutes of the
    last input). Python's GLib binding holds the remote-desktop session's connection."""

    def __init__(self, env):
        from gi.repository import Gio, GLib
        self.GLib = GLib
        self.bus = Gio.DBusConnection.new_for_address_sync(
            env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.stopped = threading.Event()
        self.path = None
        threading.Thread(target=self.run, daemon=True).start()

    def call(self, path, iface, method, args=None):
        return self.bus.call_sync("org.gnome.Mutter.RemoteDesktop", path, iface, method, args, None,
                                  0, int(ceiling(10) * 1000), None)

    def run(self):
        GLib = self.GLib
        while not self.stopped.wait(3):
            try:
                if self.path is None:
                    self.path = self.call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
                                          "CreateSession").unpack()[0]
                    self.call(self.path, "org.gnome.Mutter.RemoteDesktop.Session", "Start")
                self.call(self.path, "org.gnome.Mutter.RemoteDesktop.Session", "NotifyPointerMotionRelative",
                          GLib.Variant("(dd)", (1.0, 0.0)))
            except Exception:
                self.path = None  # the shell went (a new login): a new session with the next one

    def close(self):
        self.stopped.set()
        self.bus.close_sync(None)


def checks(family, since=0):
    """The checks of the protection reports sent, newest last, from the `since`th on."""
    out = []
    for entry in family.requests(REPORT)[since:]:
        body = entry.get("body")
        body = json.loads(body) if isinstance(body, str) else body
        found = {c.get("key"): c for c in (body or {}).get("checks") or []}
        if "BACKGROUND" in found:
            out.append(found)
    return out


class OnGnomeShell(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.program = cls.hands = cls.family = cls.session = None
        cls.display = GnomeShell()
        try:
            cls.session = desktop.Session(cls.display)
            cls.session.env.update(XDG_SESSION_TYPE="wayland", XDG_CURRENT_DESKTOP="GNOME")
            cls.display.start(cls.session.env)
            cls.hands = Hands(cls.session.env)
            cls.family = desktop.Family(limit=3600, bedtime=demo.bedtime_away())
            cls.session.pair(cls.family)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        desktop.close_all(*[p for p in (cls.hands, cls.program, cls.family, cls.display, cls.session) if p])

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

    def test_the_extension_is_installed_told_until_the_next_login_and_then_reads_and_hides(self):
        cls = type(self)
        # First start: the extension is put in place, and loads only at the next login.
        cls.program = desktop.Program(self.session, self.family, "--hidden")
        cls.program.attach()
        waiting = "The Wexa extension of GNOME Shell is installed and starts at the next login."
        # (BACKGROUND says first that the program does not open at login: no user manager here.)
        found = wait(lambda: next((c for c in reversed(checks(self.family))
                                   if c["APP_LIMITS"].get("detail") == waiting), None), 60, 0.5)
        self.assertTrue(found, [c.get("APP_LIMITS") for c in checks(self.family)])
        for key in ("APP_LIMITS", "SCHEDULES"):
            self.assertEqual(found[key], {"key": key, "state": "OFF", "detail": waiting})
        folder = os.path.join(self.session.env["XDG_DATA_HOME"], "gnome-shell/extensions/wexa@tarnilo.app")
        self.assertTrue(os.path.isfile(os.path.join(folder, "extension.js")))

        # The next login: the shell starts again with the extension, and so does the program.
        cls.program.close()
        cls.program = None
        self.display.stop()
        self.display.start(self.session.env)
        sent = len(self.family.requests(REPORT))
        cls.program = desktop.Program(self.session, self.family, "--hidden")
        cls.program.attach()
        read = wait(lambda: next((c for c in checks(self.family, sent)
                                  if c["APP_LIMITS"].get("state") != "OFF"), None), 60, 0.5)
        self.assertTrue(read, [c.get("APP_LIMITS") for c in checks(self.family, sent)])
        self.assertTrue(wait(lambda: self.state().get("rules"), 60, 0.5), "the rules never arrived")

        # A native Wayland Galculator in front is counted.
        calculator = self.start(["galculator"], GDK_BACKEND="wayland")
        try:
            self.display.bring_forward()
            start = self.sec("galculator")
            grew = wait(lambda: self.sec("galculator") >= start + 2 * TICK, 4 * TICK + 10, 0.5)
            self.assertTrue(grew, "the native Wayland app in front was not counted")
        finally:
            desktop.stop(calculator)

        # The blocked XBoard under XWayland in front: minimised and reported.
        board = self.start(["/usr/games/xboard", "-ncp"], GDK_BACKEND="x11")
        try:
            windows = wait(lambda: self.session.windows(board.pid, visible=False), 30)
            self.assertTrue(windows, "xboard never showed a window")
            self.display.bring_forward()
            hidden = wait(lambda: board.poll() is not None or any(
                self.session.wm_state(w) == "Iconic" for w in self.session.windows(board.pid, visible=False)),
                2 * TICK + 10, 0.2)
            self.assertTrue(hidden, "the blocked app stayed on the screen")
            reports = wait(lambda: self.family.requests(BLOCKED), 10)
            self.assertTrue(reports, "no blocked attempt was reported")
            body = reports[0].get("body")
            body = json.loads(body) if isinstance(body, str) else body
            self.assertEqual(body["target"]["id"], "xboard", body)
        finally:
            desktop.stop(board)


if __name__ == "__main__":
    unittest.main(verbosity=2)
