#!/usr/bin/python3
"""The demo run as a newcomer starts it: scripts/run, without a display, on a demo build
(WEXA_DEMO_BUILD, the test tree's own, with its own port), started by this test from its own
session: a private D-Bus session with a real gnome-keyring in a temporary home
(tests/demo/in_keyring_session), the caller's keyring that a demo run must leave alone.

Every run gets the loopback-only library preloaded (WEXA_LOOPBACK_ONLY): a look-up or a
connection that would leave this computer is refused and listed. The family service of a run
is steered through its pipe (session/service.in). A device is paired as a completed pairing
leaves it: tokens the run's service issued, in the keychain item of the run's own keyring.

    in_keyring_session /usr/bin/python3 tests/demo/run_test.py [DemoRun|DemoKeyring]
"""
import datetime
import glob
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SOURCE = os.environ.get("WEXA_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "../..")))
TREE = os.environ.get("WEXA_DEMO_BUILD", "")
SHIM = os.environ.get("WEXA_LOOPBACK_ONLY", "")
SHOTS = os.environ.get("WEXA_SHOTS", tempfile.gettempdir())
PY = "/usr/bin/python3"
sys.path.insert(0, os.path.join(SOURCE, "tests/e2e"))
import desktop  # noqa: E402
from desktop import ceiling, wait  # noqa: E402

HOME = os.path.join(TREE, "home")  # the demo child's home: scripts/run's, in the demo tree
RUN = os.path.join(TREE, "session")  # the run's folder: bus, display, service pipe, logs
ITEM = {"service": "Wexa device", "account": "state"}  # the program's keychain item
CHILD = {"id": "demo-child", "displayName": "Mia", "role": "SLAVE"}
FIRST_UPDATE = 120  # seconds after its start at which a program first looks for an update

# Every item of every collection of the Secret Service on a bus: label, attributes, and the
# secret where the collection is unlocked.
LIST_ITEMS = """
import gi, json
gi.require_version('Secret', '1')
from gi.repository import Secret
service = Secret.Service.get_sync(Secret.ServiceFlags.LOAD_COLLECTIONS, None)
found = []
for collection in service.get_collections():
    collection.load_items_sync(None)
    for item in collection.get_items():
        secret = None
        if not item.get_locked():
            item.load_secret_sync(None)
            value = item.get_secret()
            secret = value.get_text() if value else None
        found.append({"label": item.get_label(), "attributes": dict(item.get_attributes()), "secret": secret})
print(json.dumps(found))
"""

STORE = """
import gi, sys
gi.require_version('Secret', '1')
from gi.repository import Secret
schema = Secret.Schema.new(sys.argv[1], Secret.SchemaFlags.NONE,
    {k: Secret.SchemaAttributeType.STRING for k in json.loads(sys.argv[2])})
ok = Secret.password_store_sync(schema, json.loads(sys.argv[2]), Secret.COLLECTION_DEFAULT, sys.argv[3], sys.argv[4], None)
sys.exit(0 if ok else 1)
""".replace("import gi, sys", "import gi, json, sys")


def keyring_items(env):
    got = subprocess.run([PY, "-c", LIST_ITEMS], env=env, capture_output=True, text=True, timeout=ceiling(30))
    if got.returncode != 0:
        raise AssertionError(f"the keyring could not be listed: {got.stderr}")
    return json.loads(got.stdout)


def store(env, schema, attributes, label, secret):
    subprocess.run([PY, "-c", STORE, schema, json.dumps(attributes), label, secret], env=env, check=True,
                   timeout=ceiling(30))


def wexa_items(items):
    return [i for i in items if i["attributes"].get("service") == ITEM["service"]]


def files_of(folder):
    """Every file under the folder and a digest of its bytes."""
    found = {}
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    found[os.path.relpath(path, folder)] = hashlib.sha256(f.read()).hexdigest()
    return found


def zone_at(local_hour):
    """A time zone in which it is about that hour now."""
    hour = datetime.datetime.now(datetime.timezone.utc).hour
    ahead = (local_hour - hour) % 24
    if ahead > 14:
        ahead -= 24
    # The Etc zones count west as positive: Etc/GMT-3 is three hours ahead of UTC.
    return "Etc/GMT" + ("-" if ahead > 0 else "+") + str(abs(ahead))


def daytime_zone():
    """Early afternoon, far from the demo family's usual bedtime (21:00-07:00)."""
    return zone_at(13)


def descendants(pid):
    """The processes below pid, by their parents, now."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                parents.setdefault(int(fields[1]), []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    found, todo = [], [pid]
    while todo:
        for child in parents.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def alive(pid):
    """Whether the process runs (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def fresh_home():
    """A demo home that scripts/run has never seen (and no run folder of a former run)."""
    shutil.rmtree(HOME, ignore_errors=True)
    shutil.rmtree(RUN, ignore_errors=True)


class Run:
    """scripts/run from a caller without a display; ready once its virtual session, keyring,
    family service and program window are there."""

    def __init__(self, test, name, zone=None):
        self.test = test
        self.name = name
        self.net_log = os.path.join(TREE, f"net-{name}.log")
        if os.path.exists(self.net_log):
            os.unlink(self.net_log)
        self.out_path = os.path.join(TREE, f"run-{name}.out")
        self.out = open(self.out_path, "w")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(WEXA_DEMO_BUILD=TREE, LANG="en_US.UTF-8", TZ=zone or daytime_zone(), WEXA_NET_LOG=self.net_log)
        if SHIM:
            env["LD_PRELOAD"] = SHIM
        shutil.rmtree(RUN, ignore_errors=True)
        self.proc = subprocess.Popen([os.path.join(SOURCE, "scripts/run")], env=env, stdout=self.out,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)
        self.env = None
        self.replies = 1  # service.out's lines read: the first is the pairing code's
        try:
            self._ready()
        except BaseException:
            self.close()
            raise

    def _file(self, name):
        try:
            with open(os.path.join(RUN, name)) as f:
                return f.read()
        except OSError:
            return ""

    def _lines(self, name):
        """The file's whole lines (not one still being written)."""
        return self._file(name).split("\n")[:-1]

    def _ready(self):
        running = lambda: self.proc.poll() is None  # noqa: E731
        first = wait(lambda: self._lines("service.out")[:1] or not running(), 60)
        self.test.assertTrue(running() and first, f"scripts/run ended or its service never came: {self.output()}")
        self.code = json.loads(first[0])["code"]
        self.bus = (self._lines("bus") or [""])[0]
        display = ":" + (self._lines("display") or [""])[0].strip()
        self.test.assertTrue(self.bus and display != ":", "scripts/run made no session bus or display")
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus, DISPLAY=display, LANG="en_US.UTF-8")
        self.env.pop("WAYLAND_DISPLAY", None)
        self.test.assertTrue(wait(lambda: desktop.owns(self.env, self.bus, "org.freedesktop.secrets"), 20),
                             "no keyring on the demo's session bus")
        self.window = wait(lambda: self.windows("^Wexa$") or not running(), 60)
        self.test.assertTrue(running() and self.window, f"the program's window never came: {self.output()}")
        self.started = time.monotonic()  # the program has run at least since then

    def output(self, last=3000):
        """What the run wrote on its terminal: the last characters, or all (last=None)."""
        if not self.out.closed:
            self.out.flush()
        with open(self.out_path, errors="replace") as f:
            text = f.read()
        return text if last is None else text[-last:]

    def windows(self, name=None, pid=None):
        cmd = ["xdotool", "search", "--onlyvisible"] + (["--pid", str(pid)] if pid else []) + \
              (["--name", name] if name else [])
        return subprocess.run(cmd, env=self.env, capture_output=True, text=True, timeout=ceiling(10)).stdout.split()

    def steer(self, **command):
        """One command to the run's family service; its answer."""
        return self.say(json.dumps(command))

    def say(self, line):
        """One line to the run's family service (a command, or the family's words); its answer."""
        with open(os.path.join(RUN, "service.in"), "w") as pipe:
            pipe.write(line + "\n")
        lines = wait(lambda: (lambda got: got if len(got) > self.replies else None)(self._lines("service.out")),
                     20, 0.05)
        self.test.assertTrue(lines, f"the family service did not answer {line}")
        self.replies += 1
        return json.loads(lines[self.replies - 1])

    def requests(self):
        return self.steer(op="requests")["requests"]

    def pair(self):
        """The device paired with this run's family, as a completed pairing leaves it."""
        tokens = self.steer(op="issue")["tokens"]
        secrets = {"deviceId": "0d5a1c9e-8f7b-4c3d-9e2f-1a2b3c4d5e6f", "deviceKey": "a" * 43,
                   "session": {**tokens, "user": CHILD}, "pending": {}}
        desktop.store_secrets(self.env, secrets)
        return secrets

    def program_log(self):
        """The program's own log files and its output, as one text."""
        text = self.output()
        for path in glob.glob(os.path.join(HOME, ".local", "state", "*", "*.log")):
            with open(path, errors="replace") as f:
                text += f.read()
        return text

    def attempts(self):
        """What the run tried to reach outside this computer (the preloaded library's list)."""
        try:
            with open(self.net_log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def screenshot(self, name):
        os.makedirs(SHOTS, exist_ok=True)
        subprocess.run(["import", "-display", self.env["DISPLAY"], "-window", "root",
                        os.path.join(SHOTS, f"demo-{name}.png")], env=self.env, capture_output=True,
                       timeout=ceiling(30))

    def close(self):
        """Stops the run through the trap that Ctrl+C also reaches (SIGTERM: a SIGINT that this
        process was started ignoring would stay ignored in the script). What the run had started
        is in self.left: those of its processes still running after its end."""
        self.left = []
        if self.proc.poll() is None:
            started = descendants(self.proc.pid)
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(ceiling(30))
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
            # A web process of the program's ends once it finds its program gone.
            wait(lambda: not [p for p in started if alive(p)], 10)
            self.left = [p for p in started if alive(p)]
            for p in self.left:
                try:
                    os.kill(p, signal.SIGKILL)
                except OSError:
                    pass
        self.out.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Hands(threading.Thread):
    """The child at the computer with an app in front: every 3 s the mouse moves a pixel and the
    app's window is brought forward again (use is counted only within two minutes of input)."""

    def __init__(self, run, app):
        super().__init__(daemon=True)
        self.run_, self.app, self.done = run, app, threading.Event()

    def run(self):
        step = 1
        while not self.done.wait(3):
            for window in self.run_.windows(pid=self.app.pid)[:1]:
                subprocess.run(["xdotool", "windowactivate", window], env=self.run_.env, capture_output=True,
                               timeout=ceiling(10))
            subprocess.run(["xdotool", "mousemove_relative", "--", str(step), "0"], env=self.run_.env,
                           capture_output=True, timeout=ceiling(10))
            step = -step


def refused(request):
    """A request that a family which never paired this device refuses: one that carries a
    session (the fresh family issued none) or asks to refresh one."""
    path = request["path"].split("?")[0]
    session = any(k.lower() == "authorization" for k, _ in request["headers"])
    return session or path == "/credential/public/1.0/refresh"


class DemoTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(TREE and os.path.exists(os.path.join(TREE, "bin", "wexa")),
                        f"no demo build at {TREE!r} (scripts/build test wexa_demo_tree)")
        self.assertTrue(SHIM and os.path.exists(SHIM), "no loopback-only library (WEXA_LOOPBACK_ONLY)")
        self.assertTrue(os.environ.get("DBUS_SESSION_BUS_ADDRESS"), "not in a session of the test's own")


class DemoRun(DemoTest):
    def test_a_warning_reaches_the_notification_server_and_no_update_is_asked(self):
        fresh_home()
        with Run(self, "first") as run:
            # The program has made this computer's identity before the pairing replaces it.
            self.assertTrue(wait(lambda: wexa_items(keyring_items(run.env)), 30), "the program stored no device")
            run.pair()
        self.assertIn("Pairing code to type", run.output(None))
        # The same demo home again: the device stays paired with the family of the former run.
        # It is evening here: the demo family's bedtime is hours away all the same, and a limit
        # counts and warns.
        with Run(self, "paired", zone=zone_at(22)) as run:
            self.assertNotIn("Pairing code to type", run.output(None), "a paired demo home was given a pairing code")
            # The virtual display's tray host has the program's item.
            tray = wait(lambda: [line for line in run._lines("tray.log") if line.startswith("ITEM ")], 30)
            self.assertTrue(tray, f"no tray item on the demo's tray host: {run._file('tray.log')}")
            self.assertTrue(wait(lambda: desktop.owns(run.env, run.bus, "org.freedesktop.Notifications"), 20),
                            "no notification server on the demo's session bus")
            monitor = desktop.NotificationMonitor(run.env, run.bus)
            app = None
            hands = None
            try:
                self.assertTrue(wait(lambda: [r for r in run.requests() if r["path"] == "/policy/public/1.0/mine"],
                                     30), "the paired program never asked for its rules")
                app = subprocess.Popen(["galculator"], env=run.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
                hands = Hands(run, app)
                hands.start()
                # Galculator has 2 minutes a day: its warning comes as soon as it is in front.
                warned = wait(lambda: [n for n in monitor.shown() if n[0].endswith("min left")], 60)
                self.assertTrue(warned, f"no warning reached a notification server; calls seen: "
                                        f"{[m for m in monitor.messages() if m.get('member') == 'Notify']}")
                self.assertIn("Galculator", warned[0][1])
                # The server that answered is the one that shows it: a popup on the screen.
                server = desktop.gdbus(run.env, run.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                       "org.freedesktop.Notifications").stdout
                pid = re.search(r"uint32 (\d+)", server)
                self.assertTrue(pid, server)
                popup = wait(lambda: run.windows(pid=pid.group(1)), 10)
                run.screenshot("warning")
                self.assertTrue(popup, "the notification server showed no popup")
            finally:
                if hands:
                    hands.done.set()
                desktop.stop(app)
                monitor.close()
            # The family's words, as README lists them: a rule change reaches the program; a
            # parent cannot answer a request that was never made.
            rules = lambda: len([r for r in run.requests() if r["path"] == "/policy/public/1.0/mine"])  # noqa: E731
            before = rules()
            changed = run.say("limit 600")
            self.assertTrue(changed.get("ok"), changed)
            self.assertTrue(wait(lambda: rules() > before, 30), "the rule change never reached the program")
            self.assertIn("error", run.say("approve"))
            # A program with an update address looks for an update two minutes after its start.
            wait(lambda: run.attempts() or "update failed" in run.program_log() or
                 time.monotonic() - run.started > FIRST_UPDATE + ceiling(20), FIRST_UPDATE + 30, 1)
            self.assertEqual(run.attempts(), [], "the demo run tried to reach beyond this computer")
            self.assertEqual([line for line in run.program_log().splitlines() if "update failed" in line], [])
        # Stopped: the program said goodbye to the family service before the service went, and
        # nothing the run started is left.
        journal = run._file("service.log")
        self.assertIn("POST /device/public/1.0/away", journal, f"the service never heard the goodbye: {journal[-2000:]}")
        self.assertEqual(run.left, [], "processes of the run outlived it")
        # What systemctl says about the login item (no user manager here) goes to the program's
        # log, not to the terminal.
        self.assertNotIn(".login.service", run.output(None), "systemctl's text on the demo's terminal")


class DemoKeyring(DemoTest):
    def test_demo_homes_and_the_caller_keep_their_own_keyrings(self):
        mine = dict(os.environ)
        caller_files = os.path.join(os.environ["XDG_DATA_HOME"], "keyrings")
        store(mine, "org.example.Caller", {"owner": "caller"}, "The caller's own", "caller-secret")
        caller_before = files_of(caller_files)
        self.assertTrue(caller_before, "the caller's keyring keeps no files")

        fresh_home()
        with Run(self, "first") as run:
            # The program makes this computer's identity; the pairing then replaces it.
            made = wait(lambda: wexa_items(keyring_items(run.env)), 30)
            first = run.pair() if made else None
            seen = wexa_items(keyring_items(run.env)) if made else []
        kept = HOME + ".first"
        shutil.rmtree(kept, ignore_errors=True)
        os.rename(HOME, kept)
        kept_files = files_of(kept)
        self.assertTrue([f for f in kept_files if f.startswith(".local/share/keyrings/")],
                        "the demo run kept its keyring outside the demo home")
        self.assertEqual(files_of(caller_files), caller_before, "a demo run touched the caller's keyring")
        self.assertTrue(made, "the program stored no device")
        # The program takes the stored pairing up at once and may be writing a pending request's
        # key beside it as we look: the pairing is the device and its session.
        stored = [json.loads(i["secret"]) for i in seen]
        self.assertEqual([(d.get("deviceId"), (d.get("session") or {}).get("refresh")) for d in stored],
                         [(first["deviceId"], first["session"]["refresh"])], "the pairing was not stored")

        # Another demo home, new: its run sees nothing of the first one's, and meets a family
        # that has never paired it.
        with Run(self, "fresh") as run:
            # Its program makes an identity of its own, unpaired; the first home's is not there.
            items = wait(lambda: wexa_items(keyring_items(run.env)), 30)
            self.assertEqual(len(items), 1, items)
            device = json.loads(items[0]["secret"])
            self.assertNotEqual(device["deviceId"], first["deviceId"], "a new demo home sees another's device")
            self.assertIsNone(device.get("session"), "a new demo home starts paired")
            # A program that found another home's device would sync at once and be refused
            # (and say that a parent removed it).
            bad = wait(lambda: [r["path"] for r in run.requests() if refused(r)], 10)
            self.assertFalse(bad, "a new demo home's program spoke for a device it never paired")
            run.screenshot("fresh-home")
        self.assertEqual(files_of(kept), kept_files, "a run in another demo home touched this one's files")

        # The caller's keyring: its one item, its files as they were.
        theirs = keyring_items(mine)
        self.assertEqual([(i["label"], i["secret"]) for i in theirs], [("The caller's own", "caller-secret")])
        self.assertEqual(files_of(caller_files), caller_before, "a demo run touched the caller's keyring")


if __name__ == "__main__":
    unittest.main()
