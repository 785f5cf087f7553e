"""A real desktop for the whole program: Xvfb with openbox, a private session bus with a fake
notification server (python3-dbusmock) and an unlocked gnome-keyring, a private "system" bus
with a fake logind, a temporary HOME, the demo family on the fake family service, and the real
program driven through its real web views with WebKitWebDriver.

Used by the end-to-end tests and by the fault runs; WEXA_BIN names the program (a test build,
which takes "--automation"), WEXA_SOURCE_DIR the source tree, WEXA_SHOTS the screenshot folder.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

WEXA = os.environ.get("WEXA_BIN", "")
SOURCE = os.environ.get("WEXA_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "../..")))
SHOTS = os.environ.get("WEXA_SHOTS", tempfile.gettempdir())
PY = "/usr/bin/python3"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait(predicate, limit=30.0, step=0.2):
    until = time.monotonic() + limit
    while True:
        value = predicate()
        if value or time.monotonic() > until:
            return value
        time.sleep(step)


def stop(proc, grace=5):
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class Display:
    """Xvfb on a display it picks itself, with openbox."""

    def __init__(self, size="1280x800x24"):
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", size, "-nolisten", "tcp",
                                      "-noreset"], pass_fds=(w,), stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            self.name = ":" + f.readline().strip()
        env = dict(os.environ, DISPLAY=self.name)
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stderr=subprocess.DEVNULL)
        wait(lambda: b"window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                                     capture_output=True).stdout)

    def screenshot(self, name):
        """The whole screen, every window on it, as the child sees it."""
        os.makedirs(SHOTS, exist_ok=True)
        path = os.path.join(SHOTS, name + ".png")
        subprocess.run(["import", "-display", self.name, "-window", "root", path], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        return path

    def close(self):
        stop(self.wm)
        stop(self.xvfb)


class Bus:
    """A private dbus-daemon."""

    def __init__(self, env):
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=env,
                                     stdout=subprocess.PIPE, text=True)
        self.address = self.proc.stdout.readline().strip()

    def close(self):
        stop(self.proc)


def gdbus(env, address, dest, path, method, *args):
    return subprocess.run(["gdbus", "call", "--address", address, "--dest", dest, "--object-path", path,
                           "--method", method, *args], env=env, capture_output=True, text=True, timeout=20)


class Session:
    """One user's session on the display: temporary HOME, buses, fakes and a keyring."""

    def __init__(self, display):
        self.display = display
        self.home = tempfile.mkdtemp(prefix="wexa-e2e-")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "XDG_", "WEBKIT_", "WEXA_"))}
        env.update(HOME=self.home, DISPLAY=display.name, XDG_DATA_HOME=f"{self.home}/data",
                   XDG_CONFIG_HOME=f"{self.home}/config", XDG_CACHE_HOME=f"{self.home}/cache",
                   XDG_STATE_HOME=f"{self.home}/state", XDG_RUNTIME_DIR=f"{self.home}/run", NO_AT_BRIDGE="1",
                   LANG="en_US.UTF-8", TZ="UTC")
        os.makedirs(f"{self.home}/run", mode=0o700)
        self.procs = []
        self.session_bus = Bus(env)
        self.system_bus = Bus(env)
        env["DBUS_SESSION_BUS_ADDRESS"] = self.session_bus.address
        env["DBUS_SYSTEM_BUS_ADDRESS"] = self.system_bus.address
        self.env = env
        quiet = subprocess.DEVNULL
        self.notifier = subprocess.Popen([PY, "-m", "dbusmock", "--template", "notification_daemon"], env=env,
                                         stdout=quiet, stderr=quiet)
        self.logind = subprocess.Popen([PY, "-m", "dbusmock", "--system", "--template", "logind"], env=env,
                                       stdout=quiet, stderr=quiet)
        self.keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                        env=env, stdin=subprocess.PIPE, stdout=quiet, stderr=quiet)
        self.keyring.stdin.write(b"wexa-e2e")
        self.keyring.stdin.close()
        for bus, name in ((self.session_bus, "org.freedesktop.Notifications"),
                          (self.session_bus, "org.freedesktop.secrets"),
                          (self.system_bus, "org.freedesktop.login1")):
            if not wait(lambda: self.owns(bus, name), 20):
                raise RuntimeError(f"{name} did not come up")

    def owns(self, bus, name):
        out = gdbus(self.env, bus.address, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus.NameHasOwner", name).stdout
        return "true" in out

    # ---- the fakes

    def notifications(self):
        """(summary, body) of every notification shown so far, oldest first."""
        out = gdbus(self.env, self.session_bus.address, "org.freedesktop.Notifications",
                    "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock.GetMethodCalls", "Notify").stdout
        shown = []
        # Each call is (timestamp, [app, id, icon, summary, body, actions, hints, timeout]); the
        # text form is parsed by the strings between quotes, which is enough for our texts.
        for call in out.split("(uint64 ")[1:]:
            texts = _quoted(call)
            if len(texts) >= 4:
                shown.append((texts[2], texts[3]))
        return shown

    def logind_signal(self, name, value):
        gdbus(self.env, self.system_bus.address, "org.freedesktop.login1", "/org/freedesktop/login1",
              "org.freedesktop.DBus.Mock.EmitSignal", "org.freedesktop.login1.Manager", name, "b",
              "[<true>]" if value else "[<false>]")

    def sleep(self):
        self.logind_signal("PrepareForSleep", True)

    def wake(self):
        self.logind_signal("PrepareForSleep", False)

    # ---- programs in the session

    def app(self, *argv):
        """A real X11 program of the child's (a calculator, say)."""
        proc = subprocess.Popen(list(argv), env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(proc)
        return proc

    def windows(self, pid, name=None, visible=True):
        cmd = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--pid", str(pid)]
        if name:
            cmd += ["--name", name]
        out = subprocess.run(cmd, env=self.env, capture_output=True, text=True).stdout
        return out.split()

    def front(self):
        """The window in front, as the window manager says."""
        out = subprocess.run(["xdotool", "getactivewindow"], env=self.env, capture_output=True, text=True).stdout
        return out.strip()

    def raise_window(self, window):
        subprocess.run(["xdotool", "windowactivate", "--sync", window], env=self.env, capture_output=True, timeout=10)

    def activate(self, window):
        """Asks the window manager to bring the window forward (an iconified one too); does not
        wait, since a program's helper windows never come."""
        subprocess.run(["xdotool", "windowactivate", window], env=self.env, capture_output=True, timeout=10)

    def data(self):
        return os.path.join(self.home, "data", "tarnilo.app.wexa")

    def pair(self, family):
        """Stores a session the family service knows in the keychain item, as a completed
        pairing leaves it (for runs that start from a paired device)."""
        tokens = family.send(op="issue")["tokens"]
        secrets = {"deviceId": "0d5a1c9e-8f7b-4c3d-9e2f-1a2b3c4d5e6f", "deviceKey": "a" * 43,
                   "session": {**tokens, "user": {"id": "demo-child", "displayName": "Mia", "role": "SLAVE"}},
                   "pending": {}}
        script = (
            "import gi, sys\n"
            "gi.require_version('Secret', '1')\n"
            "from gi.repository import Secret\n"
            "schema = Secret.Schema.new('tarnilo.app.wexa.Password', Secret.SchemaFlags.NONE,\n"
            "    {'service': Secret.SchemaAttributeType.STRING, 'account': Secret.SchemaAttributeType.STRING})\n"
            "ok = Secret.password_store_sync(schema, {'service': 'Wexa device', 'account': 'state'},\n"
            "    Secret.COLLECTION_DEFAULT, 'Wexa device', sys.argv[1], None)\n"
            "sys.exit(0 if ok else 1)\n")
        subprocess.run([PY, "-c", script, json.dumps(secrets)], env=self.env, check=True, timeout=30)

    def close(self):
        for p in reversed(self.procs):
            stop(p)
        for p in (self.keyring, self.logind, self.notifier):
            stop(p)
        self.system_bus.close()
        self.session_bus.close()
        shutil.rmtree(self.home, ignore_errors=True)


def _quoted(text):
    """The single-quoted strings of GVariant text, in order."""
    out, i = [], 0
    while True:
        start = text.find("'", i)
        if start < 0:
            return out
        j, buf = start + 1, []
        while j < len(text) and text[j] != "'":
            if text[j] == "\\" and j + 1 < len(text):
                j += 1
            buf.append(text[j])
            j += 1
        out.append("".join(buf))
        i = j + 1


class Family:
    """The demo family on the fake family service (tests/fake_service/demo.py), on a free port."""

    def __init__(self, code="K7QP2M9X", limit=120, port=0, folder=None):
        """folder: a former Family's, whose certificates it keeps (the same service back again)."""
        self.dir = folder or tempfile.mkdtemp(prefix="wexa-e2e-service-")
        self.proc = subprocess.Popen([PY, os.path.join(SOURCE, "tests/fake_service/demo.py"), "--dir", self.dir,
                                      "--port", str(port), "--code", code, "--limit", str(limit),
                                      *(["--reuse"] if folder else [])], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        first = json.loads(self.proc.stdout.readline())
        self.code = first["code"]
        self.port = first["https"]
        self.base = f"https://127.0.0.1:{self.port}"
        self.ca = first["ca"]

    def send(self, **command):
        self.proc.stdin.write(json.dumps(command) + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def requests(self, path=None):
        got = self.send(op="requests")["requests"]
        return [r for r in got if path is None or r["path"].split("?")[0] == path]

    def close(self, keep_folder=False):
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        if not keep_folder:
            shutil.rmtree(self.dir, ignore_errors=True)


class Program:
    """The real program in a session, started with the test switch and attached to by
    WebKitWebDriver through its inspector port."""

    def __init__(self, session, family, *args, env=None):
        """env: more environment for the program alone (a preloaded fake clock, say)."""
        self.session = session
        self.inspector = free_port()
        env = dict(session.env, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{self.inspector}",
                   WEXA_TEST_SERVICE_URL=family.base, WEXA_TEST_CA=family.ca, **(env or {}))
        self.log = open(os.path.join(session.home, "wexa.out"), "a")
        self.proc = subprocess.Popen([WEXA, "--automation", *args], env=env, stdout=self.log, stderr=self.log,
                                     start_new_session=True)
        self.driver = None

    def attach(self):
        from selenium import webdriver
        from selenium.webdriver.webkitgtk.options import Options

        self.port = free_port()
        self.server = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}", f"--target=127.0.0.1:{self.inspector}"],
                                       env=self.session.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def listening():
            with socket.socket() as s:
                return s.connect_ex(("127.0.0.1", self.port)) == 0

        wait(listening, 10, 0.1)
        options = Options()
        options.set_capability("browserName", "wexa")
        until = time.monotonic() + 40
        while self.driver is None:
            try:
                self.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{self.port}", options=options)
            except Exception:
                if time.monotonic() > until or self.proc.poll() is not None:
                    raise
                time.sleep(0.5)
        self.driver.set_script_timeout(30)
        return self.driver

    def run(self, script, *args):
        return self.driver.execute_script(script, *args)

    def invoke(self, command, args=None):
        """A command through the page's own bridge, as the front end calls it."""
        return self.driver.execute_async_script(
            """const [command, args, done] = arguments;
            window.__WEXA_SHELL__.invoke(command, args).then(
              (value) => done({ok: true, value}), (error) => done({ok: false, error: String(error)}));""",
            command, args or {})

    def screenshot(self, name):
        last = None
        for _ in range(10):  # the first picture of a session can be one frame old
            png = self.driver.get_screenshot_as_png()
            if png == last:
                break
            last = png
            time.sleep(0.25)
        os.makedirs(SHOTS, exist_ok=True)
        with open(os.path.join(SHOTS, name + ".png"), "wb") as f:
            f.write(last)

    def detach(self):
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception:
                pass
            self.driver = None
            stop(self.server)

    def kill(self):
        """SIGKILL, as a crash or a power cut would end it, with its web processes; at once,
        whatever a command in flight is doing. The driver's session ends with it."""
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()
        if self.driver is not None:
            self.driver = None
            stop(self.server)

    def close(self):
        self.detach()
        if self.proc.poll() is None:
            # A paired program refuses to quit: end it and whatever it started.
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
                self.proc.wait(5)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                self.kill()
        self.log.close()
