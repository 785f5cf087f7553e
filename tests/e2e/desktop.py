"""A real desktop for the whole program: Xvfb with openbox, a private session bus with a fake
notification server (python3-dbusmock) and an unlocked gnome-keyring, a private "system" bus
with a fake logind, a temporary HOME, the demo family on the fake family service, and the real
program driven through its real web views with WebKitWebDriver.

Used by the end-to-end tests and the fault runs, and in parts (the display, a session's
environment, the keyring, WebKitWebDriver, a fake service's process) by the shell tests and the
benchmarks; WEXA_BIN names the program (a test build, which takes "--automation"),
WEXA_SOURCE_DIR the source tree, WEXA_SHOTS the screenshot folder.
"""
import glob
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

WEXA = os.environ.get("WEXA_BIN", "")
SOURCE = os.environ.get("WEXA_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "../..")))
SHOTS = os.environ.get("WEXA_SHOTS", tempfile.gettempdir())
PY = "/usr/bin/python3"
sys.path.insert(0, os.path.join(SOURCE, "tests/support"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# wait(predicate, limit) asks until a true value or the idle machine's limit scaled by the
# slowdown factor (WEXA_TEST_SLOWDOWN); ceiling(seconds) scales any other limit the same way.
from slowdown import FACTOR as SLOWDOWN, ceiling, wait  # noqa: E402,F401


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
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=ceiling(30))
        return path

    def close(self):
        stop(self.wm)
        stop(self.xvfb)


def window_manager_caught_up(env, limit=10):
    """Whether the window manager has handled every request that reached the display before the
    call: it is asked for one workspace more and then for as many as before, and each change is
    waited for (it handles what it is sent in order)."""
    def count():
        out = subprocess.run(["xprop", "-root", "_NET_NUMBER_OF_DESKTOPS"], env=env, capture_output=True,
                             text=True, timeout=ceiling(10)).stdout
        _, sep, value = out.partition(" = ")
        return int(value) if sep and value.strip().isdigit() else None

    was = count()
    if was is None:
        return False
    for n in (was + 1, was):
        subprocess.run(["xdotool", "set_num_desktops", str(n)], env=env, capture_output=True, timeout=ceiling(10))
        if not wait(lambda: count() == n, limit):
            return False
    return True


def session_env(home, display, **extra):
    """The environment of a user's session in a temporary HOME on the display: its own XDG
    folders and no bus, WebKit or Wexa setting of ours leaking in. Makes the runtime folder."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "XDG_", "WEBKIT_", "WEXA_"))}
    env.update(HOME=home, DISPLAY=display.name, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
               XDG_CACHE_HOME=f"{home}/cache", XDG_STATE_HOME=f"{home}/state", XDG_RUNTIME_DIR=f"{home}/run",
               NO_AT_BRIDGE="1", **extra)
    os.makedirs(f"{home}/run", mode=0o700)
    return env


def keyring(env, password):
    """gnome-keyring-daemon with its login collection unlocked by the password."""
    proc = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"], env=env,
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    proc.stdin.write(password)
    proc.stdin.close()
    return proc


# The opening of a python3-gi script that reaches the program's keychain item: its schema as
# `schema` and its attributes as `item`.
KEYCHAIN_ITEM = (
    "import gi, sys\n"
    "gi.require_version('Secret', '1')\n"
    "from gi.repository import Secret\n"
    "schema = Secret.Schema.new('tarnilo.app.wexa.Password', Secret.SchemaFlags.NONE,\n"
    "    {'service': Secret.SchemaAttributeType.STRING, 'account': Secret.SchemaAttributeType.STRING})\n"
    "item = {'service': 'Wexa device', 'account': 'state'}\n")


def store_secrets(env, secrets):
    """The program's keychain item, holding the secrets as a completed pairing leaves them."""
    script = KEYCHAIN_ITEM + (
        "ok = Secret.password_store_sync(schema, item, Secret.COLLECTION_DEFAULT, 'Wexa device', sys.argv[1], None)\n"
        "sys.exit(0 if ok else 1)\n")
    subprocess.run([PY, "-c", script, json.dumps(secrets)], env=env, check=True, timeout=ceiling(30))


def stored_secrets(env):
    """The text the program's keychain item holds now ("" when there is none)."""
    script = KEYCHAIN_ITEM + (
        "text = Secret.password_lookup_sync(schema, item, None)\n"
        "sys.stdout.write(text or '')\n")
    return subprocess.run([PY, "-c", script], env=env, capture_output=True, text=True, timeout=ceiling(30)).stdout


def owns(env, address, name):
    """Whether the name has an owner on the bus at the address."""
    out = gdbus(env, address, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                name).stdout
    return "true" in out


def webdriver(env, inspector, limit=40, alive=lambda: True):
    """WebKitWebDriver attached to a program's inspector port: (the server, its driver).
    Retries until the program's page is there, for limit seconds or while alive() holds."""
    from selenium import webdriver as selenium
    from selenium.webdriver.remote.remote_connection import RemoteConnection
    from selenium.webdriver.webkitgtk.options import Options

    # A driver command that never answers is a failure with its place in the test, not a run
    # that stands until CTest ends it.
    RemoteConnection.set_timeout(ceiling(120))
    port = free_port()
    server = subprocess.Popen(["WebKitWebDriver", f"--port={port}", f"--target=127.0.0.1:{inspector}"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def listening():
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", port)) == 0

    wait(listening, 10, 0.1)
    options = Options()
    options.set_capability("browserName", "wexa")
    until = time.monotonic() + limit
    while True:
        try:
            return server, selenium.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
        except Exception:
            if time.monotonic() > until or not alive():
                stop(server)
                raise
            time.sleep(0.5)


def screenshot(driver, name):
    """The driver's page as a picture in SHOTS."""
    last = None
    for _ in range(10):  # the first picture of a session can be one frame old
        png = driver.get_screenshot_as_png()
        if png == last:
            break
        last = png
        time.sleep(0.25)
    os.makedirs(SHOTS, exist_ok=True)
    with open(os.path.join(SHOTS, name + ".png"), "wb") as f:
        f.write(last)


def tray_host(env):
    """A panel's tray on the session bus: tests/shell/sni_watcher.py, ready; it prints a line
    "ITEM <service> <path>" for each item that registers and ends when its input closes."""
    proc = subprocess.Popen([PY, os.path.join(SOURCE, "tests/shell/sni_watcher.py")], env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    if proc.stdout.readline().strip() != "READY":
        stop(proc)
        raise RuntimeError("the tray host did not come up")
    return proc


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
                           "--method", method, *args], env=env, capture_output=True, text=True, timeout=ceiling(20))


class Session:
    """One user's session on the display: temporary HOME, buses, fakes and a keyring."""

    def __init__(self, display):
        self.display = display
        self.home = tempfile.mkdtemp(prefix="wexa-e2e-")
        env = session_env(self.home, display, LANG="en_US.UTF-8", TZ="UTC")
        # Chromium has been used here: its folder is there when the program starts, and the
        # program writes its native-messaging manifest into it.
        os.makedirs(f"{self.home}/config/chromium")
        self.procs = []
        self.hands = threading.Event()  # set: nobody moves the mouse any more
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
        self.keyring = keyring(env, b"wexa-e2e")
        for bus, name in ((self.session_bus, "org.freedesktop.Notifications"),
                          (self.session_bus, "org.freedesktop.secrets"),
                          (self.system_bus, "org.freedesktop.login1")):
            if not wait(lambda: self.owns(bus, name), 20):
                raise RuntimeError(f"{name} did not come up")

    def owns(self, bus, name):
        return owns(self.env, bus.address, name)

    # ---- the fakes

    def notifications(self):
        """(summary, body) of every notification shown so far, oldest first."""
        out = gdbus(self.env, self.session_bus.address, "org.freedesktop.Notifications",
                    "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock.GetMethodCalls", "Notify").stdout
        shown = []
        # Each call is (timestamp, [app, id, icon, summary, body, actions, hints, timeout]), the
        # first timestamp alone typed ("uint64"); the text form is parsed by the strings between
        # quotes, which is enough for our texts.
        for call in re.split(r"\((?:uint64 )?\d+, \[", out)[1:]:
            texts = _quoted(call)
            if len(texts) >= 4:
                shown.append((texts[2], texts[3]))
        return shown

    def logind_signal(self, name, value):
        gdbus(self.env, self.system_bus.address, "org.freedesktop.login1", "/org/freedesktop/login1",
              "org.freedesktop.DBus.Mock.EmitSignal", "org.freedesktop.login1.Manager", name, "b",
              "[<true>]" if value else "[<false>]")

    def inhibitors(self):
        """(what, who, mode) of every lock held on the fake logind."""
        got = gdbus(self.env, self.system_bus.address, "org.freedesktop.login1", "/org/freedesktop/login1",
                    "org.freedesktop.login1.Manager.ListInhibitors")
        if got.returncode != 0:  # no answer is not "no lock"
            raise RuntimeError(f"ListInhibitors: {got.stderr.strip()}")
        out = got.stdout
        # [('sleep:shutdown', 'Wexa', 'why', 'delay', uint32 1000, uint32 123456)]
        return [(t[0], t[1], t[3]) for t in (_quoted(part) for part in out.split("(")[1:]) if len(t) >= 4]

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
        subprocess.run(["xdotool", "windowactivate", "--sync", window], env=self.env, capture_output=True, timeout=ceiling(10))

    def close_window(self, window):
        """Closes a window as its title bar's close button would (openbox's Alt+F4)."""
        subprocess.run(["xdotool", "windowactivate", "--sync", window, "key", "--clearmodifiers", "alt+F4"],
                       env=self.env, capture_output=True, timeout=ceiling(10))

    def xprop(self, window, name):
        """One property of an X window ("-root": the screen's) as xprop prints it after " = ", or None."""
        where = ["-root"] if window == "-root" else ["-id", window]
        out = subprocess.run(["xprop", *where, name], env=self.env, capture_output=True, text=True,
                             timeout=ceiling(10)).stdout
        _, sep, value = out.partition(" = ")
        return value.strip() if sep else None

    def workspace(self, number):
        """Switches the screen to another workspace (numbered from 0)."""
        subprocess.run(["xdotool", "set_desktop", str(number)], env=self.env, capture_output=True, timeout=ceiling(10))
        return wait(lambda: self.xprop("-root", "_NET_CURRENT_DESKTOP") == str(number), 5)

    def wm_state(self, window):
        """The window manager's state of the window ("Normal", "Iconic"), or None while it does
        not manage it."""
        out = subprocess.run(["xprop", "-id", window, "WM_STATE"], env=self.env, capture_output=True, text=True,
                             timeout=ceiling(10)).stdout
        _, sep, rest = out.partition("window state: ")
        return rest.split()[0] if sep and rest.split() else None

    def block_windows(self, pid):
        """The X windows of the program `pid` with the role "block" that are on the screen."""
        return [w for w in self.windows(pid, "Wexa") if self.xprop(w, "WM_WINDOW_ROLE") == '"block"']

    def viewable(self, window):
        """Whether the window is on the screen now (mapped, on the workspace shown)."""
        out = subprocess.run(["xwininfo", "-id", window], env=self.env, capture_output=True, text=True,
                             timeout=ceiling(10)).stdout
        return "IsViewable" in out

    def notification_action(self, number, action):
        """The child clicks a notification (action "default") or one of its buttons."""
        gdbus(self.env, self.session_bus.address, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
              "org.freedesktop.DBus.Mock.EmitSignal", "org.freedesktop.Notifications", "ActionInvoked", "us",
              f"[<uint32 {number}>, <'{action}'>]")

    def activate(self, window):
        """Asks the window manager to bring the window forward (an iconified one too); does not
        wait, since a program's helper windows never come."""
        subprocess.run(["xdotool", "windowactivate", window], env=self.env, capture_output=True, timeout=ceiling(10))

    def data(self):
        return os.path.join(self.home, "data", "tarnilo.app.wexa")

    def pair(self, family):
        """Stores a session the family service knows in the keychain item, as a completed
        pairing leaves it (for runs that start from a paired device)."""
        tokens = family.send(op="issue")["tokens"]
        secrets = {"deviceId": "0d5a1c9e-8f7b-4c3d-9e2f-1a2b3c4d5e6f", "deviceKey": "a" * 43,
                   "session": {**tokens, "user": {"id": "demo-child", "displayName": "Mia", "role": "SLAVE"}},
                   "pending": {}}
        store_secrets(self.env, secrets)

    def keep_active(self, every=15):
        """Someone at the computer: the mouse moves a pixel every `every` seconds, since use
        is counted only within two minutes of the last input and nobody types on Xvfb."""
        def hands():
            step = 1
            while not self.hands.wait(every):
                subprocess.run(["xdotool", "mousemove_relative", "--", str(step), "0"], env=self.env,
                               capture_output=True, timeout=ceiling(10))
                step = -step
        threading.Thread(target=hands, daemon=True).start()

    def close(self):
        self.hands.set()
        for p in reversed(self.procs):
            stop(p)
        for p in (self.keyring, self.logind, self.notifier):
            stop(p)
        self.system_bus.close()
        self.session_bus.close()
        shutil.rmtree(self.home, ignore_errors=True)


class OnDesktop:
    """For a unittest.TestCase: one display for the class's tests and a session of its own on it
    for each test, both closed after."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.display = Display()
        cls.addClassCleanup(cls.display.close)

    def setUp(self):
        super().setUp()
        self.session = Session(self.display)
        self.addCleanup(self.session.close)


def close_all(*parts):
    """Closes the parts in turn; one that fails to close is reported and the next still goes."""
    for part in parts:
        try:
            part.close()
        except Exception as e:
            print("cleanup:", e, file=sys.stderr)


def _quoted(text):
    """The strings of GVariant text, in order: in single quotes, or in double quotes when the
    string holds a single quote ("won't")."""
    out, i = [], 0
    while True:
        start = min((k for k in (text.find("'", i), text.find('"', i)) if k >= 0), default=-1)
        if start < 0:
            return out
        quote, j, buf = text[start], start + 1, []
        while j < len(text) and text[j] != quote:
            if text[j] == "\\" and j + 1 < len(text):
                j += 1
            buf.append(text[j])
            j += 1
        out.append("".join(buf))
        i = j + 1


class Service:
    """A fake service of tests/fake_service in its own folder, driven by JSON lines on its
    standard input; it says where it listens in its first line (self.first)."""

    def __init__(self, script, *args, folder=None):
        self.dir = folder or tempfile.mkdtemp(prefix="wexa-fake-service-")
        self.proc = subprocess.Popen([PY, os.path.join(SOURCE, "tests/fake_service", script), "--dir", self.dir,
                                      *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.first = json.loads(self.proc.stdout.readline())

    def send(self, **command):
        self.proc.stdin.write(json.dumps(command) + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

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


class Family(Service):
    """The demo family on the fake family service (tests/fake_service/demo.py), on a free port."""

    def __init__(self, code="K7QP2M9X", limit=120, port=0, folder=None, bedtime=None):
        """folder: a former Family's, whose certificates and sessions it keeps (the same service
        back again). bedtime: its (start, end) hours in place of the demo's."""
        super().__init__("demo.py", "--port", str(port), "--code", code, "--limit", str(limit),
                         *(["--bedtime", "-".join(bedtime)] if bedtime else []),
                         *(["--reuse"] if folder else []), folder=folder)
        self.code = self.first["code"]
        self.port = self.first["https"]
        self.base = f"https://127.0.0.1:{self.port}"
        self.ca = self.first["ca"]

    def requests(self, path=None):
        got = self.send(op="requests")["requests"]
        return [r for r in got if path is None or r["path"].split("?")[0] == path]

    def open_sockets(self):
        """The real-time connections that are open now."""
        return [c for c in self.send(op="ws.log")["connections"] if c["open"]]

    def push(self, message, limit=10):
        """A real-time notice to the device, once its connection is open; false when none is."""
        if not wait(self.open_sockets, limit):
            return False
        self.send(op="ws.push", text=json.dumps(message))
        return True


def web_processes(pid):
    """A program's WebKit web processes (its pages' renderers, which it started itself)."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                comm, rest = f.read().rsplit(")", 1)
            if int(rest.split()[1]) == pid and comm.endswith("(WebKitWebProces"):
                found.append(int(entry))
        except (OSError, ValueError, IndexError):
            pass
    return found


def comm(pid):
    """A process's (or "pid/task/tid": a thread's) name, or "?" once it is gone."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


# nanosleep and clock_nanosleep, where the agent's tick thread waits between two cycles.
SLEEPS = {"x86_64": {35, 230}, "aarch64": {101, 115}}.get(os.uname().machine, set())


def a_tick_passed(pid, limit=30):
    """Whether the agent's tick thread ran a whole cycle after the call: it is seen waiting
    between two cycles, and then waiting again after it has blocked once more (a wait is one
    switch away from the processor; between two, the thread woke and ran a cycle)."""
    tid = next((t for t in os.listdir(f"/proc/{pid}/task") if comm(f"{pid}/task/{t}") == "wexa tick"), None)
    if tid is None:
        return False

    def asleep():
        """The thread's count of switches away, when it waits between cycles now."""
        try:
            with open(f"/proc/{pid}/task/{tid}/syscall") as f:
                number = f.read().split()[0]
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                switches = next(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt_switches:"))
        except (OSError, IndexError, StopIteration, ValueError):
            return None
        return switches if number.isdigit() and int(number) in SLEEPS else None

    first = []

    def passed():
        now = asleep()
        if now is None:
            return False
        if not first:
            first.append(now)
            return False
        return now > first[0]
    return wait(passed, limit, 0.05)


class Program:
    """The real program in a session, started with the test switch and attached to by
    WebKitWebDriver through its inspector port."""

    def __init__(self, session, family, *args, env=None, cwd=None):
        """env: more environment for the program alone (a preloaded fake clock, say); cwd: the
        folder it starts in."""
        self.session = session
        self.inspector = free_port()
        env = dict(session.env, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{self.inspector}",
                   WEXA_TEST_SERVICE_URL=family.base, WEXA_TEST_CA=family.ca, **(env or {}))
        self.log = open(os.path.join(session.home, "wexa.out"), "a")
        self.proc = subprocess.Popen([WEXA, "--automation", *args], env=env, stdout=self.log, stderr=self.log,
                                     start_new_session=True, cwd=cwd)
        self.driver = None

    def attach(self):
        self.server, self.driver = webdriver(self.session.env, self.inspector, 40, lambda: self.proc.poll() is None)
        self.driver.set_script_timeout(ceiling(30))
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
        screenshot(self.driver, name)

    def web_processes(self):
        return web_processes(self.proc.pid)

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


class Chromium:
    """Debian's Chromium on the session's display, in the session's own profile (so it finds the
    native-messaging manifests under the session's HOME), with one unpacked extension loaded and
    its DevTools protocol on a pipe (fds 3 and 4, messages ended by NUL bytes)."""

    BINARY = "/usr/bin/chromium"

    def __init__(self, session, extension):
        import fcntl

        to_r, to_w = os.pipe()
        from_r, from_w = os.pipe()
        # Out of the way of 3 and 4 before the child moves them there.
        child_in = fcntl.fcntl(to_r, fcntl.F_DUPFD_CLOEXEC, 10)
        child_out = fcntl.fcntl(from_w, fcntl.F_DUPFD_CLOEXEC, 10)
        os.close(to_r)
        os.close(from_w)

        def pipes():
            os.dup2(child_in, 3)
            os.dup2(child_out, 4)

        self.log = open(os.path.join(session.home, "chromium.log"), "w")
        args = [self.BINARY, "--no-sandbox", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--password-store=basic", "--window-size=900,600", "--window-position=300,100",
                f"--load-extension={extension}", f"--disable-extensions-except={extension}",
                "--remote-debugging-pipe", "about:blank"]
        self.proc = subprocess.Popen(args, env=session.env, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=self.log, preexec_fn=pipes, close_fds=False, start_new_session=True)
        os.close(child_in)
        os.close(child_out)
        self.to, self.frm = to_w, from_r
        self.buffer = b""
        self.last = 0

    def call(self, method, params=None, session=None, limit=30):
        """One command's answer (events in between are dropped); None on a time-out."""
        import select

        self.last += 1
        message = {"id": self.last, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to, json.dumps(message).encode() + b"\0")
        until = time.monotonic() + limit
        while True:
            while b"\0" in self.buffer:
                text, self.buffer = self.buffer.split(b"\0", 1)
                got = json.loads(text)
                if got.get("id") == self.last:
                    return got
            left = until - time.monotonic()
            if left <= 0 or not select.select([self.frm], [], [], left)[0]:
                return None
            chunk = os.read(self.frm, 65536)
            if not chunk:
                return None
            self.buffer += chunk

    def worker(self, extension_id, limit=30):
        """Attaches to the extension's service worker; its session id, or None."""
        def find():
            targets = (self.call("Target.getTargets") or {}).get("result", {}).get("targetInfos", [])
            for t in targets:
                if t["type"] == "service_worker" and t["url"].startswith(f"chrome-extension://{extension_id}/"):
                    return t["targetId"]
            return None

        target = wait(find, limit)
        if not target:
            return None
        got = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})
        return (got or {}).get("result", {}).get("sessionId")

    def eval(self, session, expression):
        """The value of an expression in a target, its promise awaited; raises on an exception."""
        got = self.call("Runtime.evaluate", {"expression": expression, "awaitPromise": True, "returnByValue": True},
                        session)
        if got is None:
            raise TimeoutError(expression)
        result = got.get("result", {})
        if "exceptionDetails" in result:
            raise RuntimeError(json.dumps(result["exceptionDetails"]))
        return result.get("result", {}).get("value")

    def close(self):
        if self.proc.poll() is None:
            try:
                self.call("Browser.close", limit=5)
            except OSError:
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        for fd in (self.to, self.frm):
            try:
                os.close(fd)
            except OSError:
                pass
        self.log.close()


class NotificationMonitor:
    """dbus-monitor on a bus: what programs ask the notification server and its answers,
    parsed on demand. Eavesdropping needs nothing of the server, so it reads the same whichever
    process serves the notifications."""

    def __init__(self, env, address):
        fd, self.path = tempfile.mkstemp(prefix="wexa-monitor-")
        self.file = os.fdopen(fd, "w")
        self.proc = subprocess.Popen(["dbus-monitor", "--address", address,
                                      "type='method_call',interface='org.freedesktop.Notifications'",
                                      "type='method_return'", "type='error'"], env=env, stdout=self.file,
                                     stderr=subprocess.DEVNULL)

    def messages(self):
        with open(self.path, errors="replace") as f:
            text = f.read()
        found = []
        for block in re.split(r"^(?=(?:method call|method return|error|signal) )", text, flags=re.M):
            head, _, body = block.partition("\n")
            if not head.strip():
                continue
            fields = dict(re.findall(r"(\w+)=([^\s;]+)", head))
            fields["kind"] = head.split(" time=")[0]
            fields["strings"] = re.findall(r'^\s*string "(.*)"\s*$', body, flags=re.M)
            fields["body"] = body
            found.append(fields)
        return found

    def shown(self):
        """(summary, body, the server's reply) of each Notify call that a server answered with
        a notification's number (more than 0), in the order sent."""
        messages = self.messages()
        out = []
        for call in messages:
            if call["kind"] != "method call" or call.get("member") != "Notify" or len(call["strings"]) < 4:
                continue
            for reply in messages:
                if reply["kind"] == "method return" and reply.get("reply_serial") == call.get("serial") and \
                        reply.get("destination") == call.get("sender"):
                    number = re.search(r"uint32 (\d+)", reply["body"])
                    if number and int(number.group(1)) > 0:
                        out.append((call["strings"][2], call["strings"][3], reply))
        return out

    def close(self):
        stop(self.proc)
        self.file.close()
        os.unlink(self.path)


def log_lines(session):
    """The program's log in the session, one parsed line each (a line that does not parse, or
    a log not there yet, left out)."""
    lines = []
    for path in glob.glob(os.path.join(session.home, "state", "*", "wexa.log")):
        try:
            with open(path, errors="replace") as f:
                for text in f:
                    try:
                        lines.append(json.loads(text))
                    except ValueError:
                        pass
        except OSError:
            pass
    return lines
