#!/usr/bin/python3
"""The desktop program for real: Xvfb with openbox, a private D-Bus session with an unlocked
gnome-keyring, a temporary HOME, and the real WebKitGTK views driven through WebKitWebDriver.

Environment: WEXA_BIN (the wexa executable), WEXA_SOURCE_DIR, WEXA_SHOTS (where screenshots
go). Every program is started with "--automation" (test builds only) and attached to with
WebKitWebDriver --target, so the test knows its process and sees its windows itself.
"""
import base64
import ctypes
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest

import dbus
import dbus.bus

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import desktop  # noqa: E402  (the display, a session's environment, keyring and WebKitWebDriver)
# wait() scales its ceiling by the slowdown factor itself; SLOWDOWN scales the rest.
from desktop import SLOWDOWN, a_tick_passed, ceiling, comm, free_port, stop, wait  # noqa: E402

WEXA = os.environ["WEXA_BIN"]
SOURCE = desktop.SOURCE
SHOTS = desktop.SHOTS

DISPLAY = None
# Seconds a hidden window keeps its page once it has run (a minute outside tests): long enough
# for a driver to reach the page first, however busy the machine.
TEARDOWN = str(round(ceiling(2)))


def setUpModule():
    global DISPLAY
    os.makedirs(SHOTS, exist_ok=True)
    DISPLAY = desktop.Display("1280x900x24")


def tearDownModule():
    DISPLAY.close()


class Session:
    """A user's session: temporary HOME, private D-Bus bus, optionally an unlocked keyring."""

    def __init__(self, keyring=True):
        self.home = tempfile.mkdtemp(prefix="wexa-shell-")
        # The desktop libraries keep much memory to the end, and the leak checker of the test
        # build cannot walk their threads at exit.
        env = desktop.session_env(self.home, DISPLAY, ASAN_OPTIONS="detect_leaks=0")
        self.bus = desktop.Bus(env)
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        self.env = env
        self.procs = []
        self.keyring = None
        if keyring:
            self.keyring = desktop.keyring(env, b"wexa-test")
            wait(lambda: self.owns("org.freedesktop.secrets"), 10)

    def owns(self, name):
        return desktop.owns(self.env, self.bus.address, name)

    def pair(self):
        """Stores a session in the keychain item and the child's name in the data folder, as a
        completed pairing leaves them (the data folder is what tells a paired device from a new
        one while the keyring cannot be read)."""
        secrets = {"deviceId": "0d5a1c9e-8f7b-4c3d-9e2f-1a2b3c4d5e6f", "deviceKey": "a" * 43,
                   "session": {"access": "access-1", "refresh": "refresh-1", "user": {"displayName": "Mia"},
                               "accessExpiresAt": "2099-01-01T00:00:00Z"}, "pending": {}}
        desktop.store_secrets(self.env, secrets)
        os.makedirs(self.data(), exist_ok=True)
        with open(os.path.join(self.data(), "agent.json"), "w") as f:
            f.write('{"user":{"displayName":"Mia"}}')

    def start(self, *args, extra_env=None):
        port = free_port()
        env = dict(self.env, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{port}", **(extra_env or {}))
        proc = subprocess.Popen([WEXA, "--automation", *args], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        proc.inspector = port
        self.procs.append(proc)
        return proc

    def windows(self, proc, name="^Wexa$"):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid), "--name", name],
                             env=self.env, capture_output=True, text=True).stdout
        return out.split()

    def data(self):
        return os.path.join(self.home, "data", "tarnilo.app.wexa")

    def logged(self, message):
        """The lines of the program's log with the message, as records."""
        found = []
        try:
            with open(os.path.join(self.home, "state", "tarnilo.app.wexa", "wexa.log"), errors="replace") as f:
                for line in f:
                    try:
                        record = json.loads(line)
                    except ValueError:
                        continue
                    if isinstance(record, dict) and record.get("message") == message:
                        found.append(record)
        except OSError:
            pass
        return found

    def refusals(self):
        """The navigations of the main window that the shell refused so far."""
        return [r for r in self.logged("navigation refused") if r.get("window") == "main"]

    def close(self):
        for p in reversed(self.procs):
            stop(p)
        stop(self.keyring)
        self.bus.close()
        shutil.rmtree(self.home, ignore_errors=True)


class Driver:
    """WebKitWebDriver attached to a running program's inspector port."""

    def __init__(self, session, proc):
        self.server, self.web = desktop.webdriver(session.env, proc.inspector, 30)

    def run(self, script, *args):
        return self.web.execute_script(script, *args)

    def run_async(self, script, *args):
        return self.web.execute_async_script(script, *args)

    def screenshot(self, name):
        desktop.screenshot(self.web, name)

    def close(self):
        try:
            self.web.quit()
        except Exception:
            pass
        stop(self.server)


LOADED = "return document.readyState === 'complete'"
WELCOMED = "return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Get started')"
# The page's start has run its course: its fonts and pictures loaded, every script it fetched
# has run (importing one again settles once it has), and two frames were drawn after.
START_OVER = """const done = arguments[arguments.length - 1];
(async () => {
  await document.fonts.ready;
  await Promise.all([...document.images].map((i) => i.complete ? null : new Promise((r) => { i.onload = i.onerror = r; })));
  const scripts = performance.getEntriesByType('resource').map((e) => e.name).filter((n) => n.endsWith('.js'));
  await Promise.all(scripts.map((url) => import(url).catch(() => null)));
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  done(true);
})();"""
RENDERED = "return !!document.getElementById('root') && document.getElementById('root').children.length > 0"

INVOKE = """
const [command, args, done] = arguments;
window.__WEXA_SHELL__.invoke(command, args).then(
  (value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));
"""


class ShellTest(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.addCleanup(self.session.close)

    def attach(self, proc):
        driver = Driver(self.session, proc)
        self.addCleanup(driver.close)
        return driver

    def invoke(self, driver, command, args=None):
        driver.web.set_script_timeout(ceiling(20))
        return driver.run_async(INVOKE, command, args or {})

    def test_unpaired_start_shows_the_front_end_from_the_embedded_table(self):
        proc = self.session.start()
        self.assertTrue(wait(lambda: self.session.windows(proc)), "the Wexa window did not map")
        d = self.attach(proc)
        self.assertTrue(wait(lambda: d.run(LOADED)), "the page did not load")
        self.assertTrue(wait(lambda: d.run(RENDERED)), "the front end did not render")
        self.assertTrue(d.web.current_url.startswith("wexa://localhost/"), d.web.current_url)
        self.assertEqual(d.run("return document.title"), "Wexa")
        # Late failures of the start come from its chunks, fonts and pictures: looked for once
        # the welcome page is drawn and those have all loaded.
        self.assertTrue(wait(lambda: d.run(WELCOMED)), "the welcome page did not come")
        d.web.set_script_timeout(ceiling(20))
        self.assertTrue(d.run_async(START_OVER))
        self.assertEqual(d.run("return window.__wexaProblems"), [])
        # Every script came from the table and ran under the policy: nothing was refused.
        scripts = d.run("return performance.getEntriesByType('resource').map(e => e.name)")
        self.assertTrue(all(s.startswith("wexa://localhost/") for s in scripts), scripts)
        d.screenshot("shell-main-unpaired")

    def test_hidden_start_of_an_unpaired_device_still_shows_the_window(self):
        proc = self.session.start("--hidden")
        self.assertTrue(wait(lambda: self.session.windows(proc)))

    def test_hidden_start_of_a_paired_device_shows_nothing_until_a_second_launch(self):
        self.session.pair()
        proc = self.session.start("--hidden")
        d = self.attach(proc)  # the page runs even with its window hidden
        self.assertTrue(wait(lambda: d.run(LOADED)))
        self.assertEqual(self.session.windows(proc), [])
        self.assertIsNone(proc.poll())
        # A second launch ends at once and shows the first instance's window.
        second = subprocess.run([WEXA, "--hidden"], env=self.session.env, capture_output=True, timeout=ceiling(60))
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertTrue(wait(lambda: self.session.windows(proc)), "the first instance did not show its window")
        self.assertIsNone(proc.poll())
        d.screenshot("shell-main-second-launch")

    def test_a_hidden_page_is_let_go_and_built_again_when_shown(self):
        self.session.pair()
        proc = self.session.start("--hidden", extra_env={"WEXA_TEST_TEARDOWN_SECONDS": TEARDOWN})
        d = Driver(self.session, proc)
        self.assertTrue(wait(lambda: d.run(LOADED)))
        self.assertTrue(wait(lambda: d.run(RENDERED)))  # the page ran once: it greeted the agent
        d.close()  # the driver's session ends with the view
        self.assertTrue(wait(lambda: not desktop.web_processes(proc.pid), 30), "the hidden page's web process stayed")
        self.assertIsNone(proc.poll())
        # Shown again, the window has its page back, and the page asks the agent anew.
        subprocess.run([WEXA, "--hidden"], env=self.session.env, capture_output=True, timeout=ceiling(60))
        self.assertTrue(wait(lambda: self.session.windows(proc)), "the window did not show")
        d = self.attach(proc)
        self.assertTrue(wait(lambda: d.run(RENDERED)), "the page was not built again")
        view = self.invoke(d, "agent_state", {})
        self.assertIs(view["value"]["paired"], True)
        self.assertTrue(desktop.web_processes(proc.pid))
        self.assertEqual(d.run("return window.__wexaProblems"), [])
        d.screenshot("shell-main-built-again")

    def test_paired_start_without_hidden_shows_the_window(self):
        self.session.pair()
        proc = self.session.start()
        self.assertTrue(wait(lambda: self.session.windows(proc)))

    def test_commands_cross_the_bridge_and_are_checked(self):
        proc = self.session.start()
        d = self.attach(proc)
        self.assertTrue(wait(lambda: d.run(LOADED)))
        rid = self.invoke(d, "plugin:store|load", {"path": "prefs-test.json", "options": {"defaults": {}}})
        self.assertTrue(rid["ok"], rid)
        rid = rid["value"]
        self.assertTrue(self.invoke(d, "plugin:store|set", {"rid": rid, "key": "name", "value": "Zoë & co"})["ok"])
        self.assertTrue(self.invoke(d, "plugin:store|save", {"rid": rid})["ok"])
        with open(os.path.join(self.session.data(), "prefs-test.json")) as f:
            self.assertEqual(json.load(f), {"name": "Zoë & co"})
        entries = self.invoke(d, "plugin:store|entries", {"rid": rid})
        self.assertEqual(entries, {"ok": True, "value": [["name", "Zoë & co"]]})
        # The store's file stays in the data folder.
        outside = self.invoke(d, "plugin:store|load", {"path": "../escape.json", "options": {}})
        self.assertFalse(outside["ok"])
        self.assertFalse(os.path.exists(os.path.join(self.session.home, "data", "escape.json")))
        # Commands that no window may call.
        for command in ("plugin:notification|notify", "plugin:window|close", "plugin:app|exit",
                        "plugin:updater|check"):
            got = self.invoke(d, command, {})
            self.assertEqual(got, {"ok": False, "error": f"Command {command} not allowed by ACL"})
        # The URL opener's scope is checked on the parsed address.
        got = self.invoke(d, "plugin:opener|open_url", {"url": "https://evil.test/.wexa.tarnilo.app/"})
        self.assertFalse(got["ok"])
        self.assertTrue(got["error"].startswith("Not allowed to open url"), got)
        unknown = self.invoke(d, "no_such_command", {})
        self.assertEqual(unknown, {"ok": False, "error": "Command no_such_command not found"})
        # The agent answers through the bridge: its view, and a refusal as an error record's text.
        view = self.invoke(d, "agent_state", {})
        self.assertTrue(view["ok"], view)
        self.assertIs(view["value"]["paired"], False)
        self.assertIn("today", view["value"])
        config = self.invoke(d, "app_config", {})
        self.assertEqual(config["value"]["version"], "1.0.0")
        refused = self.invoke(d, "agent_own_add", {"id": "", "label": "x", "minutes": 5, "locked": False})
        self.assertFalse(refused["ok"])
        self.assertEqual(json.loads(refused["error"])["key"], "own.invalid")

    def test_main_window_refuses_outside_pages(self):
        proc = self.session.start()
        d = self.attach(proc)
        self.assertTrue(wait(lambda: d.run(LOADED)))
        d.run("window.__marker = 1")
        for address in ("https://example.com/", "http://localhost:1430/"):
            refused = len(self.session.refusals())
            d.run("location.href = arguments[0]", address)
            # Once the shell has said no, the page is the one it was.
            self.assertTrue(wait(lambda: len(self.session.refusals()) > refused, 20), f"{address} was not refused")
            self.assertTrue(d.web.current_url.startswith("wexa://localhost/"), d.web.current_url)
            self.assertEqual(d.run("return window.__marker"), 1)  # the page never left

    def test_challenge_page_messages_reach_main_and_it_has_no_bridge(self):
        service = FakeService()
        self.addCleanup(service.close)
        page = """<!doctype html><meta charset="utf-8"><title>challenge</title><body>challenge
<script>
  const report = { bridge: typeof window.__WEXA_SHELL__ !== 'undefined' ||
                           !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.wexa),
                   text: 'a b + & é ü=%20?' };
  setTimeout(() => window.captcha.postMessage(JSON.stringify(report)), 300);
</script>"""
        # The fake service keys its scripted answers by the path with its query.
        service.script("/captcha/mobile?action=pair&cycle=1", [{"body": page, "headers": [["Content-Type", "text/html; charset=utf-8"]]}])
        proc = self.session.start(extra_env={"WEXA_TEST_SERVICE_URL": service.base})
        d = self.attach(proc)
        self.assertTrue(wait(lambda: d.run(LOADED)))
        d.run("window.__got = []; window.addEventListener('wexa:native', (e) => {"
              " if (e.detail.event === 'captcha-message') window.__got.push(e.detail.payload); });")
        refused = self.invoke(d, "captcha_open", {"url": "https://example.com/captcha/mobile", "slot": None})
        self.assertEqual(refused, {"ok": False, "error": "Not the engine's captcha page."})
        opened = self.invoke(d, "captcha_open", {"url": service.base + "/captcha/mobile?action=pair&cycle=1",
                                                 "slot": {"x": 40, "y": 60, "width": 200, "height": 50}})
        self.assertEqual(opened, {"ok": True, "value": None})
        self.assertTrue(self.invoke(d, "captcha_place", {"slot": {"x": 40, "y": 60, "width": 400, "height": 90},
                                                         "visible": True})["ok"])
        got = wait(lambda: d.run("return window.__got"), 20)
        self.assertEqual(len(got), 1, got)
        self.assertEqual(json.loads(got[0]), {"bridge": False, "text": "a b + & é ü=%20?"})
        d.screenshot("shell-challenge")
        self.assertTrue(self.invoke(d, "captcha_close", {})["ok"])

    def test_challenge_view_comes_back_after_its_web_process_is_killed(self):
        service = FakeService()
        self.addCleanup(service.close)
        # Every load of the page says so to the main window.
        page = """<!doctype html><meta charset="utf-8"><title>challenge</title><body>challenge
<script>setTimeout(() => window.captcha.postMessage('loaded'), 300);</script>"""
        service.send(op="serve", path="/captcha/mobile",
                     answer={"body": page, "headers": [["Content-Type", "text/html; charset=utf-8"]]})
        proc = self.session.start(extra_env={"WEXA_TEST_SERVICE_URL": service.base})
        d = self.attach(proc)
        self.assertTrue(wait(lambda: d.run(LOADED)))
        d.run("window.__got = []; window.addEventListener('wexa:native', (e) => {"
              " if (e.detail.event === 'captcha-message') window.__got.push(e.detail.payload); });")
        before = set(desktop.web_processes(proc.pid))
        opened = self.invoke(d, "captcha_open", {"url": service.base + "/captcha/mobile?action=pair&cycle=1",
                                                 "slot": {"x": 40, "y": 60, "width": 400, "height": 90}})
        self.assertEqual(opened, {"ok": True, "value": None})
        self.assertTrue(wait(lambda: len(d.run("return window.__got")) == 1, 20), "the challenge page never loaded")
        # The challenge view's own process: the one that came with it.
        victims = set(desktop.web_processes(proc.pid)) - before
        self.assertTrue(victims, "no web process of the challenge view")
        for pid in victims:
            os.kill(pid, signal.SIGKILL)
        self.assertTrue(wait(lambda: len(d.run("return window.__got")) == 2, 30),
                        "the challenge page did not come back after its web process was killed")
        ended = wait(lambda: [r for r in self.session.logged("web process ended") if r.get("window") != "main"], 10)
        self.assertTrue(ended, "no log line says that the challenge view's web process ended")
        self.assertEqual(ended[-1].get("reason"), "crashed", ended[-1])
        self.assertIsNone(proc.poll())
        self.assertTrue(self.invoke(d, "captcha_close", {})["ok"])


class WindowWatch:
    """A window as a third X client sees it: where it is, and who holds the pointer over it.
    When another client (the window manager starting a move) grabs the pointer actively, the
    server tells the window that the pointer left it for the grab (a LeaveNotify in grab mode),
    and when that grab ends, that it came back (an EnterNotify in ungrab mode); the implicit
    grab of a press on the window itself tells it nothing."""

    def __init__(self, env, window):
        from Xlib import X, display
        self.X = X
        self.x = display.Display(env["DISPLAY"])
        self.window = self.x.create_resource_object("window", int(window))
        self.window.change_attributes(event_mask=X.EnterWindowMask | X.LeaveWindowMask)
        self.x.sync()
        self.seen = []  # ("taken" | "given back"), oldest first

    def read(self):
        """Reads every event the server sent so far (a round trip first)."""
        X = self.X
        self.x.sync()
        while self.x.pending_events():
            event = self.x.next_event()
            if event.type == X.LeaveNotify and event.mode == X.NotifyGrab:
                self.seen.append("taken")
            elif event.type == X.EnterNotify and event.mode == X.NotifyUngrab:
                self.seen.append("given back")
        return self.seen

    def taken(self):
        """Whether another client holds the pointer now."""
        return self.read()[-1:] == ["taken"]

    def given_back(self):
        """Whether a grab by another client came and went."""
        return "taken" in self.read() and self.seen[-1] == "given back"

    def origin(self):
        """Where the window's top left corner is on the screen."""
        there = self.window.translate_coords(self.x.screen().root, 0, 0)
        return -there.x, -there.y

    def steps(self, sx, sy, count):
        """A drag step of (sx, sy) pixels, each sign towards the wider room on the screen
        around the window's frame, and whether count of them stay on the screen."""
        x, y = self.origin()
        size = self.window.get_geometry()
        atom = self.x.intern_atom("_NET_FRAME_EXTENTS")
        left, right, top, bottom = self.window.get_full_property(atom, self.X.AnyPropertyType).value
        screen = self.x.screen()
        before = (x - left, y - top)
        after = (screen.width_in_pixels - (x + size.width + right), screen.height_in_pixels - (y + size.height + bottom))
        dx = sx if after[0] >= before[0] else -sx
        dy = sy if after[1] >= before[1] else -sy
        return (dx, dy), max(before[0], after[0]) > count * sx and max(before[1], after[1]) > count * sy

    def close(self):
        self.x.close()


# The page's own view of the pointer: each press, move and release that reached it.
POINTER_LOG = """window.__pointer = [];
for (const type of ['mousedown', 'mousemove', 'mouseup'])
  window.addEventListener(type, (e) => window.__pointer.push([e.type, e.clientX, e.clientY, e.buttons]), true);"""


class WindowTest(unittest.TestCase):
    """The windows as the window manager (openbox) sees them."""

    def setUp(self):
        self.session = Session()
        self.addCleanup(self.session.close)

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.session.env, capture_output=True, timeout=ceiling(20))

    def test_dragging_a_drag_region_moves_the_window(self):
        proc = self.session.start()
        windows = wait(lambda: self.session.windows(proc))
        self.assertTrue(windows)
        window = windows[0]
        d = Driver(self.session, proc)
        self.addCleanup(d.close)
        # The welcome page is there (the frame around it, with handles of its own, comes first)
        # and has laid itself out for good, and the window is where the window manager put it:
        # the manager has handled every request so far.
        self.assertTrue(wait(lambda: d.run("return !!document.querySelector('[data-testid=welcome]')"), 30),
                        "no welcome page")
        d.web.set_script_timeout(ceiling(30))
        self.assertTrue(d.run_async(START_OVER))
        self.assertTrue(desktop.window_manager_caught_up(self.session.env))
        # The welcome page's own handle: where it is, in the window.
        box = d.run(
            "const e = [...document.querySelectorAll('[data-testid=welcome] [data-wexa-drag-region]')]"
            ".map((e) => e.getBoundingClientRect()).find((r) => r.width > 40 && r.height > 10);"
            "return e ? [e.left + 10, e.top + e.height / 2] : null")
        self.assertTrue(box, "no drag region on the welcome page")
        watch = WindowWatch(self.session.env, window)
        self.addCleanup(watch.close)
        x0, y0 = watch.origin()

        def at(x, y):
            """Whether the window is at (x, y), give or take the window manager's rounding."""
            now = watch.origin()
            return abs(now[0] - x) <= 4 and abs(now[1] - y) <= 4

        # Six steps towards the wider room on either axis: the window manager holds a window at
        # the screen's edge for a while, so the drag stays off it.
        (dx, dy), room = watch.steps(12, 9, 6)
        self.assertTrue(room, "no room on the screen to drag the window in")
        px, py = x0 + int(box[0]), y0 + int(box[1])
        self.xdotool("mousemove", "--sync", str(px), str(py))
        d.run(POINTER_LOG)
        self.xdotool("mousedown", "1")
        # The page asks the shell, the shell asks the window manager, which takes the pointer.
        if not wait(watch.taken, 20):
            there = d.run("const e = document.elementFromPoint(...arguments); return e && e.outerHTML.slice(0, 200)",
                          int(box[0]), int(box[1]))
            self.fail(f"the window manager did not take the pointer ({watch.seen}); the page saw "
                      f"{d.run('return window.__pointer')}, and has there: {there}")
        for step in range(1, 7):
            self.xdotool("mousemove", "--sync", str(px + dx * step), str(py + dy * step))
            self.assertTrue(wait(lambda: at(x0 + dx * step, y0 + dy * step), 10),
                            f"the window did not follow step {step}: {(x0, y0)} {watch.origin()}")
        self.xdotool("mouseup", "1")
        self.assertTrue(wait(watch.given_back, 10), f"the window manager kept the pointer: {watch.seen}")
        moved = watch.origin()
        self.assertTrue(at(x0 + 6 * dx, y0 + 6 * dy), (x0, y0, moved))

        # A press elsewhere on the page moves nothing: the page keeps the pointer from the press
        # to the release, and nobody else takes it.
        text = d.run("const x = innerWidth / 2, y = innerHeight * 0.75, e = document.elementFromPoint(x, y);"
                     "return e && !e.closest('[data-wexa-drag-region]') ? [x, y] : null")
        self.assertTrue(text, "no plain spot on the page")
        qx, qy = moved[0] + int(text[0]), moved[1] + int(text[1])
        self.xdotool("mousemove", "--sync", str(qx), str(qy))
        d.run(POINTER_LOG)
        grabs = len(watch.read())
        self.xdotool("mousedown", "1")

        def reached(kind, x, y, buttons):
            """Whether the page saw the pointer event at (x, y) with the buttons held."""
            return lambda: any(e[0] == kind and abs(e[1] - x) <= 2 and abs(e[2] - y) <= 2 and e[3] == buttons
                               for e in d.run("return window.__pointer"))

        tx, ty = int(text[0]), int(text[1])
        self.assertTrue(wait(reached("mousedown", tx, ty, 1), 10), d.run("return window.__pointer"))
        # Whatever the press asked of the shell, the shell has done: it answers in turn.
        d.web.set_script_timeout(ceiling(20))
        self.assertTrue(d.run_async(INVOKE, "app_config", {})["ok"])
        self.xdotool("mousemove", "--sync", str(qx + 60), str(qy + 60))
        self.assertTrue(wait(reached("mousemove", tx + 60, ty + 60, 1), 10),
                        f"the page lost the pointer while the button was down: {d.run('return window.__pointer')}")
        self.xdotool("mouseup", "1")
        self.assertTrue(wait(reached("mouseup", tx + 60, ty + 60, 0), 10),
                        f"the release did not reach the page: {d.run('return window.__pointer')}")
        self.assertEqual(watch.read()[grabs:], [])
        self.assertEqual(watch.origin(), moved)

    def test_new_window_links_go_to_the_opener_within_its_scope(self):
        # The default https and mail handler of this HOME writes down what it was given.
        opened = os.path.join(self.session.home, "opened.txt")
        apps = os.path.join(self.session.home, "data", "applications")
        os.makedirs(apps)
        opener = os.path.join(self.session.home, "opener.sh")
        with open(opener, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> {opened}\n')
        os.chmod(opener, 0o755)
        with open(os.path.join(apps, "wexa-test-opener.desktop"), "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName=Opener\nExec={opener} %u\n"
                    "MimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n")
        os.makedirs(os.path.join(self.session.home, "config"), exist_ok=True)
        with open(os.path.join(self.session.home, "config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=wexa-test-opener.desktop\n"
                    "x-scheme-handler/mailto=wexa-test-opener.desktop\n")

        def lines():
            try:
                with open(opened) as f:
                    return f.read().splitlines()
            except OSError:
                return []

        proc = self.session.start()
        d = Driver(self.session, proc)
        self.addCleanup(d.close)
        self.assertTrue(wait(lambda: d.run(RENDERED)))
        page = d.web.current_url
        d.run("""
          for (const [id, href, target] of [['own', 'https://wexa.tarnilo.app/help?q=a%20b', '_blank'],
                                            ['outside', 'https://evil.test/.wexa.tarnilo.app/', '_blank'],
                                            ['same', 'https://wexa.tarnilo.app/same', ''],
                                            ['after', 'https://wexa.tarnilo.app/after', '_blank']]) {
            const a = document.createElement('a');
            a.id = id; a.href = href; a.target = target; a.textContent = id;
            a.style = 'position:fixed;left:10px;z-index:99999;top:' + (20 + 30 * document.links.length) + 'px';
            document.body.appendChild(a);
          }
          window.__marker = 1;""")
        click = "document.getElementById(arguments[0]).click()"
        d.run(click, "outside")
        d.run(click, "own")
        self.assertTrue(wait(lambda: lines(), 15), "nothing was opened")
        self.assertEqual(lines(), ["https://wexa.tarnilo.app/help?q=a%20b"])
        # A plain link to an outside page: the navigation guard keeps the page.
        refused = len(self.session.refusals())
        d.run(click, "same")
        self.assertTrue(wait(lambda: len(self.session.refusals()) > refused, 20), "the plain link was not refused")
        self.assertEqual(d.run("return window.__marker"), 1)
        self.assertEqual(d.web.current_url, page)
        # A page cannot open windows of its own: the call says no at once. Nor did it reach the
        # opener: a link taken after it is the next thing opened.
        self.assertIsNone(d.run("return window.open('https://wexa.tarnilo.app/popup')"))
        d.run(click, "after")
        self.assertTrue(wait(lambda: len(lines()) > 1, 15), "the link after was not opened")
        self.assertEqual(lines(), ["https://wexa.tarnilo.app/help?q=a%20b", "https://wexa.tarnilo.app/after"])
        self.assertTrue(desktop.window_manager_caught_up(self.session.env))
        self.assertEqual(len(self.session.windows(proc)), 1)


class TrayTest(unittest.TestCase):
    """The tray as a panel sees it: a StatusNotifierItem with a dbusmenu, over D-Bus."""

    def setUp(self):
        self.session = Session()
        self.addCleanup(self.session.close)
        self.watcher = desktop.tray_host(self.session.env)
        self.addCleanup(lambda: (self.watcher.stdin.close(), stop(self.watcher)))

    def item(self):
        ready, _, _ = select.select([self.watcher.stdout], [], [], 30)
        self.assertTrue(ready, "no tray item registered")
        _, service, path = self.watcher.stdout.readline().split()
        bus = dbus.bus.BusConnection(self.session.env["DBUS_SESSION_BUS_ADDRESS"])
        self.addCleanup(bus.close)
        sni = bus.get_object(service, path)
        menu_path = sni.Get("org.kde.StatusNotifierItem", "Menu", dbus_interface=dbus.PROPERTIES_IFACE)
        return bus, service, sni, bus.get_object(service, menu_path)

    @staticmethod
    def layout(menu):
        # The menu may be built a moment after the item registers.
        def read():
            _, (_, _, children) = menu.GetLayout(0, -1, dbus.Array([], signature="s"),
                                                 dbus_interface="com.canonical.dbusmenu")
            out = []
            for child in children:
                cid, props, _ = child
                if props.get("type") == "separator":
                    out.append(("-", None, None))
                else:
                    out.append((str(props.get("label", "")), bool(props.get("enabled", True)), int(cid)))
            return out
        return wait(lambda: read() or None, 20)

    def settled(self, menu, expected):
        """The menu once the agent's first emit has replaced the one made at start."""
        items = wait(lambda: (lambda got: got if [label for label, _, _ in got][1:] == expected[1:] else None)(
            self.layout(menu)), 30)
        self.assertTrue(items, self.layout(menu))
        return items

    def click(self, menu, items, label):
        # The agent replaces the whole menu whenever what it shows changes: an item's id is
        # good only until then, so read it again until a click lands.
        for _ in range(20):
            item = next(cid for text, _, cid in self.layout(menu) if text == label)
            try:
                menu.Event(item, "clicked", dbus.String("", variant_level=1), dbus.UInt32(0),
                           dbus_interface="com.canonical.dbusmenu")
                return
            except dbus.exceptions.DBusException:
                time.sleep(0.3)
        self.fail(f"no click on {label!r} landed")

    def test_unpaired_menu_and_quit(self):
        proc = self.session.start("--hidden")
        _, _, sni, menu = self.item()
        self.assertEqual(sni.Get("org.kde.StatusNotifierItem", "Status", dbus_interface=dbus.PROPERTIES_IFACE),
                         "Active")
        self.assertEqual(sni.Get("org.kde.StatusNotifierItem", "IconName", dbus_interface=dbus.PROPERTIES_IFACE),
                         "wexa-symbolic")
        items = self.settled(menu, ["Not paired", "-", "Open Wexa", "Quit Wexa"])
        self.assertEqual([(label, enabled) for label, enabled, _ in items],
                         [("Not paired", False), ("-", None), ("Open Wexa", True), ("Quit Wexa", True)])
        d = Driver(self.session, proc)
        self.addCleanup(d.close)
        d.screenshot("shell-tray-unpaired-window")
        # "Quit Wexa" ends an unpaired program with status 0.
        self.click(menu, items, "Quit Wexa")
        self.assertEqual(proc.wait(ceiling(30)), 0)

    def test_paired_menu_has_no_quit_and_open_shows_the_window(self):
        self.session.pair()
        proc = self.session.start("--hidden")
        _, _, _, menu = self.item()
        items = self.settled(menu, ["", "-", "Open Wexa"])
        self.assertFalse(items[0][1])  # the status line is disabled
        # The hidden window's page has run and greeted the agent, and the window manager has
        # handled all it was sent: still no window in sight.
        d = Driver(self.session, proc)
        self.addCleanup(d.close)
        self.assertTrue(wait(lambda: d.run(RENDERED)))
        d.web.set_script_timeout(ceiling(20))
        self.assertTrue(d.run_async(INVOKE, "agent_state", {})["ok"])
        self.assertTrue(desktop.window_manager_caught_up(self.session.env))
        self.assertEqual(self.session.windows(proc), [])
        self.click(menu, items, "Open Wexa")
        self.assertTrue(wait(lambda: self.session.windows(proc)))
        self.assertIsNone(proc.poll())


    def test_the_childs_language_outlives_the_hidden_page(self):
        # The page tells the agent the child's language; its texts keep it after the page is
        # let go, and the page built again on the next show tells it anew.
        self.session.pair()
        proc = self.session.start("--hidden", extra_env={"WEXA_TEST_TEARDOWN_SECONDS": TEARDOWN})
        _, _, _, menu = self.item()
        self.settled(menu, ["", "-", "Open Wexa"])
        d = Driver(self.session, proc)
        self.assertTrue(wait(lambda: d.run(RENDERED)))
        d.web.set_script_timeout(ceiling(20))
        hello = d.run_async(INVOKE, "connect_hello", {"language": "de", "timeZone": "Europe/Berlin", "breakMin": 0})
        self.assertTrue(hello["ok"], hello)
        self.settled(menu, ["", "-", "Wexa öffnen"])
        d.close()
        self.assertTrue(wait(lambda: not desktop.web_processes(proc.pid), 30), "the hidden page stayed")
        # A whole cycle of the agent's ticks, each of which builds the menu anew when its texts
        # changed, after the page was let go.
        self.assertTrue(a_tick_passed(proc.pid), "the agent's ticks stopped")
        items = self.settled(menu, ["", "-", "Wexa öffnen"])
        self.click(menu, items, "Wexa öffnen")
        self.assertTrue(wait(lambda: self.session.windows(proc)))
        # The page, built again, greets with its own language (the session's, English).
        self.settled(menu, ["", "-", "Open Wexa"])
        self.assertIsNone(proc.poll())


# The test build's sanitizer also catches a use of a destroyed stack object (the window layer
# lives on a stack frame of the shell's run).
ASAN_AT_END = "detect_leaks=0:detect_stack_use_after_return=1"
INVOKE_AND_GO = "window.__WEXA_SHELL__.invoke(arguments[0], arguments[1]).catch(() => {});"


def sanitizer_reports(err):
    return [line for line in err.splitlines() if "AddressSanitizer" in line or "runtime error:" in line]


class QuitTest(unittest.TestCase):
    """The tray's "Quit Wexa" while work of the program still waits on the family service:
    the program ends at once with status 0, and the work, when it ends, reaches nothing of
    the windows that are gone."""

    item = TrayTest.item
    layout = staticmethod(TrayTest.layout)
    settled = TrayTest.settled
    click = TrayTest.click

    def setUp(self):
        self.session = Session()
        self.addCleanup(self.session.close)
        self.watcher = desktop.tray_host(self.session.env)
        self.addCleanup(lambda: (self.watcher.stdin.close(), stop(self.watcher)))
        self.service = FakeService()
        self.addCleanup(self.service.close)

    def requested(self, path):
        return [r for r in self.service.send(op="requests")["requests"] if r["path"] == path]

    def quit_while(self, extra_env, waits_on, stall):
        """Starts an unpaired program; once its request to `waits_on` has reached the service
        (whose answer stalls for `stall` seconds), quits from the tray. The program's
        standard error at its end."""
        proc = self.session.start("--hidden", extra_env={"WEXA_TEST_SERVICE_URL": self.service.base,
                                                        "WEXA_TEST_CA": self.service.ca,
                                                        "ASAN_OPTIONS": ASAN_AT_END, **extra_env})
        _, _, _, menu = self.item()
        items = self.settled(menu, ["Not paired", "-", "Open Wexa", "Quit Wexa"])
        d = Driver(self.session, proc)
        self.addCleanup(d.close)
        self.assertTrue(wait(lambda: d.run(RENDERED)))
        # The page asks for a pairing, which waits on the service too.
        self.service.script("/pairing/public/1.0/redeem", [{"stall": stall}])
        d.run(INVOKE_AND_GO, "agent_pair", {"code": "K7QP2M9X", "captchaToken": "token"})
        self.assertTrue(wait(lambda: self.requested("/pairing/public/1.0/redeem"), 30), "no pairing request came")
        self.assertTrue(wait(lambda: self.requested(waits_on), 60), f"no request to {waits_on} came")
        self.click(menu, items, "Quit Wexa")
        _, err = proc.communicate(timeout=ceiling(120))
        self.assertEqual(proc.returncode, 0, err[-4000:])
        self.assertEqual(sanitizer_reports(err), [], err[-4000:])
        return err

    def test_quit_while_a_command_waits_on_the_service(self):
        self.quit_while({}, "/pairing/public/1.0/redeem", 12 * SLOWDOWN)

    def test_quit_while_an_update_pass_waits_on_the_service(self):
        # The pass finds an update that this development build cannot install: it marks it as
        # waiting and rebuilds the tray, once the answer comes, after the quit. (The pairing
        # command waits longer still: the program would linger for it.)
        manifest = json.dumps({"version": "1.1.0", "notes": "", "date": "2026-12-01T10:00:00Z", "platforms": {f"linux-{os.uname().machine}": {
            "url": self.service.https + "/dl/wexa-1.1.0.tar.gz", "signature": "c2lnbmF0dXJl"}}})
        self.service.script("/updates/desktop/latest.json", [{"stall": 20 * SLOWDOWN, "body": manifest}])
        self.quit_while({"WEXA_TEST_UPDATE_URL": self.service.https + "/updates/desktop/latest.json",
                         "WEXA_TEST_UPDATE_WAIT": "0"}, "/updates/desktop/latest.json", 30 * SLOWDOWN)


KCMP_FILE = 0
SYS_KCMP = {"x86_64": 312, "aarch64": 272}.get(os.uname().machine)
LIBC = ctypes.CDLL(None, use_errno=True)
O_CLOEXEC = 0o2000000


def same_open_file(pid, fd, other, other_fd):
    """Whether two descriptors of two processes are the same open file (kcmp)."""
    return LIBC.syscall(SYS_KCMP, pid, other, KCMP_FILE, fd, other_fd) == 0


def descriptors(pid):
    """{fd: (what it is, its open flags)} of a process; a descriptor closed meanwhile is left out."""
    found = {}
    for name in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{name}")
            with open(f"/proc/{pid}/fdinfo/{name}") as f:
                flags = next(int(line.split()[1], 8) for line in f if line.startswith("flags:"))
        except (OSError, StopIteration):
            continue
        found[int(name)] = (target, flags)
    return found


def descendants(pid):
    """Every process below pid."""
    parents = {}
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            pass
    found, frontier = [], [pid]
    while frontier:
        p = frontier.pop()
        children = [c for c, parent in parents.items() if parent == p]
        found += children
        frontier += children
    return found


def tcp_inodes(pid, remote_port):
    """Inodes of the process's TCP connections to 127.0.0.1:remote_port."""
    inodes = set()
    with open(f"/proc/{pid}/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            host, port = fields[2].split(":")
            if host == "0100007F" and int(port, 16) == remote_port and fields[3] == "01":
                inodes.add(fields[9])
    return inodes


class DescriptorTest(unittest.TestCase):
    """Every descriptor of the running program is close-on-exec, so a process it starts (the
    web process of a window shown later) keeps none of them: above all not the real-time
    channel's socket, which would keep the connection open after the program closed it."""

    def test_a_process_started_later_holds_none_of_the_programs_descriptors(self):
        session = Session()
        self.addCleanup(session.close)
        service = FakeService()
        self.addCleanup(service.close)
        tokens = service.send(op="issue")["tokens"]
        desktop.store_secrets(session.env, {
            "deviceId": "0d5a1c9e-8f7b-4c3d-9e2f-1a2b3c4d5e6f", "deviceKey": "a" * 43,
            "session": {**tokens, "user": {"id": "child", "displayName": "Mia", "role": "SLAVE"}}, "pending": {}})
        # The hidden window's page runs once and is let go with its web process 2 s later.
        proc = session.start("--hidden", extra_env={"WEXA_TEST_SERVICE_URL": service.base,
                                                   "WEXA_TEST_TEARDOWN_SECONDS": TEARDOWN})
        port = service.first["http"]
        self.assertTrue(wait(lambda: tcp_inodes(proc.pid, port) & {
            t[len("socket:["):-1] for t, _ in descriptors(proc.pid).values() if t.startswith("socket:")}, 90),
            "the real-time channel did not connect")
        self.assertTrue(wait(lambda: service.send(op="ws.log")["connections"], 30))
        self.assertTrue(wait(lambda: not desktop.web_processes(proc.pid), 60), "the hidden page was not let go")
        # A second launch shows the window: its page gets a web process started now.
        subprocess.run([WEXA, "--hidden"], env=session.env, capture_output=True, timeout=ceiling(60))
        self.assertTrue(wait(lambda: desktop.web_processes(proc.pid), 60), "no web process was started")
        self.assertTrue(wait(lambda: session.windows(proc), 60))

        own = descriptors(proc.pid)
        channel = tcp_inodes(proc.pid, port)
        # The program's own descriptors, and none that a library of the web view opened from
        # the system's folders (its processes among themselves are its own affair).
        ours = {fd: (t, flags) for fd, (t, flags) in own.items()
                if fd > 2 and not t.startswith(("/dev/", "/proc/", "/sys/", "/usr/"))}
        kinds = {"the real-time channel": lambda t: t[len("socket:["):-1] in channel,
                 "the log file": lambda t: t.endswith("/wexa.log"),
                 "an eventfd": lambda t: t == "anon_inode:[eventfd]"}
        for kind, test in kinds.items():
            self.assertTrue(any(test(t) for fd, (t, _) in own.items() if fd > 2), f"no {kind} in {own}")
        children = descendants(proc.pid)
        self.assertTrue(children)
        table, held = [], []
        for fd, (target, flags) in sorted(ours.items()):
            holders = [f"{c} {comm(c)}" for c in children for cfd in descriptors(c)
                       if same_open_file(proc.pid, fd, c, cfd)]
            table.append(f"{fd:4} {oct(flags):>10} {'cloexec' if flags & O_CLOEXEC else 'INHERITABLE':11} "
                         f"{target} {holders or ''}")
            if not flags & O_CLOEXEC or holders:
                held.append(table[-1])
        self.assertEqual(held, [], "\n".join(table))

        # The whole program: every descriptor but 0-2 is close-on-exec (those a library opens
        # without the flag are marked within seconds).
        def inheritable():
            return [f"{fd} {t} {oct(flags)}" for fd, (t, flags) in descriptors(proc.pid).items()
                    if fd > 2 and not flags & O_CLOEXEC]
        wait(lambda: not inheritable(), 20)
        self.assertEqual(inheritable(), [])
        self.assertIsNone(proc.poll())


class UpdateTest(unittest.TestCase):
    """The program installed as a bundle, running from it, finds an update, installs it into
    its own running bundle and starts again, while its sync of the rules still waits on the
    service: afterwards the new version runs."""

    MARK = b"\nwexa test build 1.1.0\n"

    def minisign(self, *args):
        subprocess.run(["/usr/bin/minisign", *args], check=True, capture_output=True, timeout=ceiling(60))

    def test_an_installed_update_restarts_into_the_new_version(self):
        session = Session()
        self.addCleanup(session.close)
        work = tempfile.mkdtemp(prefix="wexa-update-")
        self.addCleanup(shutil.rmtree, work, True)
        prefix = os.path.join(work, "prefix")
        subprocess.run([os.environ["WEXA_CMAKE"], "--install", os.environ["WEXA_BUILD_DIR"], "--prefix", prefix],
                       check=True, capture_output=True, timeout=ceiling(300))
        bundle = os.path.join(prefix, "lib/wexa/Wexa.app")
        exe = os.path.join(bundle, "Contents/Linux/wexa")
        # The new version: the same build with a mark after its executable's bytes (the ELF
        # loader reads only what its headers name), signed by a key of the test's own.
        new = os.path.join(work, "new")
        shutil.copytree(bundle, new, symlinks=True)
        with open(os.path.join(new, "Contents/Linux/wexa"), "ab") as f:
            f.write(self.MARK)
        archive = os.path.join(work, "wexa-1.1.0.tar.gz")
        with tarfile.open(archive, "w:gz", compresslevel=1) as tar:
            tar.add(os.path.join(new, "Contents"), arcname="Contents")
        pub, sec = os.path.join(work, "key.pub"), os.path.join(work, "key.sec")
        self.minisign("-G", "-W", "-p", pub, "-s", sec)
        self.minisign("-S", "-s", sec, "-m", archive, "-x", archive + ".minisig", "-t", "timestamp:1\tversion:1.1.0")
        with open(archive + ".minisig", "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        with open(pub, "rb") as f:
            key = base64.b64encode(f.read()).decode()

        service = FakeService()
        self.addCleanup(service.close)
        manifest = json.dumps({"version": "1.1.0", "notes": "", "date": "2026-12-01T10:00:00Z", "platforms": {
            f"linux-{os.uname().machine}": {"url": service.https + "/dl/wexa-1.1.0.tar.gz", "signature": signature}}})
        service.script("/updates/desktop/latest.json", [{"body": manifest}, {"status": 204, "body": ""}])
        service.script("/dl/wexa-1.1.0.tar.gz", [{"file": archive}])
        # A paired device whose first sync waits on the service until long after the restart.
        tokens = service.send(op="issue")["tokens"]
        desktop.store_secrets(session.env, {
            "deviceId": "0d5a1c9e-8f7b-4c3d-9e2f-1a2b3c4d5e6f", "deviceKey": "a" * 43,
            "session": {**tokens, "user": {"id": "child", "displayName": "Mia", "role": "SLAVE"}}, "pending": {}})
        service.script("/policy/public/1.0/mine", [{"stall": 120 * SLOWDOWN}])
        env = dict(session.env, WEXA_TEST_SERVICE_URL=service.base, WEXA_TEST_CA=service.ca,
                   WEXA_TEST_UPDATE_URL=service.https + "/updates/desktop/latest.json", WEXA_TEST_UPDATE_KEY=key,
                   WEXA_TEST_UPDATE_WAIT=str(int(8 * SLOWDOWN)),
                   ASAN_OPTIONS=ASAN_AT_END)
        # Started as a user starts it: through the link beside the bundle.
        proc = subprocess.Popen([os.path.join(prefix, "bin/wexa"), "--automation"], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        session.procs.append(proc)
        log = os.path.join(session.home, "state", "tarnilo.app.wexa", "wexa.log")

        def started():
            try:
                with open(log) as f:
                    return sum(1 for line in f if '"Wexa started"' in line)
            except OSError:
                return 0

        def installed_version_runs():
            if proc.poll() is not None or started() < 2 or not session.windows(proc):
                return False
            running = os.readlink(f"/proc/{proc.pid}/exe")
            with open(f"/proc/{proc.pid}/exe", "rb") as f:
                return running == exe and f.read().endswith(self.MARK)

        self.assertTrue(wait(installed_version_runs, 180),
                        f"status {proc.poll()}, {started()} starts; {proc.stderr.read() if proc.poll() is not None else ''}")
        with open(log) as f:
            self.assertIn('"installing update"', f.read())
        paths = [r["path"] for r in service.send(op="requests")["requests"]]
        self.assertLess(paths.index("/policy/public/1.0/mine"), paths.index("/dl/wexa-1.1.0.tar.gz"), paths)
        with open(exe, "rb") as f:
            self.assertTrue(f.read().endswith(self.MARK))
        self.assertEqual(sorted(os.listdir(os.path.dirname(bundle))), ["Wexa.app"])  # the old bundle went
        # It keeps running: its module was found in the new bundle.
        maps = open(f"/proc/{proc.pid}/maps").read()
        self.assertIn(os.path.join(bundle, "Contents/Linux/libwexa_app.so"), maps)
        self.assertNotIn("(deleted)", "".join(line for line in maps.splitlines() if "libwexa_app" in line))
        self.assertIsNone(proc.poll())
        stop(proc)
        self.assertEqual(sanitizer_reports(proc.stderr.read()), [])


class StartFailureTest(unittest.TestCase):
    def test_engine_failure_is_reported_and_ends_the_start(self):
        session = Session()
        self.addCleanup(session.close)
        folder = tempfile.mkdtemp(prefix="wexa-fake-report-")
        self.addCleanup(shutil.rmtree, folder, True)
        # The endpoint lives while its standard input is open.
        report = subprocess.Popen(["/usr/bin/python3", os.path.join(SOURCE, "tests/fake_report/fake_report.py"), folder],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(stop, report)
        self.addCleanup(report.stdin.close)
        port = int(report.stdout.readline().split()[1])
        proc = session.start(extra_env={
            "WEXA_TEST_ENGINE_FAILURE": "Keychain -25308",
            "WEXA_TEST_DSN": f"https://5e0d7c93a1f84b26b0c7e19d42af3c58@127.0.0.1:{port}/16",
            "WEXA_TEST_DSN_CA": os.path.join(folder, "ca.pem")})
        _, err = proc.communicate(timeout=ceiling(120))
        self.assertEqual(proc.returncode, 101, err)
        self.assertIn("Failed to setup app: Keychain -25308", err)
        self.assertEqual(session.windows(proc), [])

        def reports():
            try:
                with open(os.path.join(folder, "requests.jsonl")) as f:
                    return [json.loads(line) for line in f if line.strip()]
            except OSError:
                return []
        def texts():
            return json.dumps([r.get("envelope") for r in reports()])
        wait(lambda: "starting the engine" in texts() and "Failed to setup app" in texts(), 20)
        self.assertIn("starting the engine", texts())
        self.assertIn("Keychain -25308", texts())
        self.assertIn('"critical": true', texts())


LOGIN = "/org/freedesktop/secrets/collection/login"


class KeyringTest(unittest.TestCase):
    """The program against a keyring that is locked, or that asks the user something."""

    def keyring_call(self, session, path, iface, method, *args):
        bus = dbus.bus.BusConnection(session.bus.address)
        try:
            return bus.get_object("org.freedesktop.secrets", path).get_dbus_method(method, iface)(*args)
        finally:
            bus.close()

    def lock_login(self, session):
        self.keyring_call(session, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                          dbus.Array([dbus.ObjectPath(LOGIN)], signature="o"))

    def unlock_login(self, session, password):
        # gnome-keyring's own way to unlock with the password, without a prompt; the secret's
        # session belongs to the connection that opened it.
        bus = dbus.bus.BusConnection(session.bus.address)
        try:
            svc = bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets")
            _, handle = svc.OpenSession("plain", dbus.String("", variant_level=1),
                                        dbus_interface="org.freedesktop.Secret.Service")
            secret = dbus.Struct((handle, dbus.ByteArray(b""), dbus.ByteArray(password), "text/plain"),
                                 signature="oayays")
            svc.UnlockWithMasterPassword(dbus.ObjectPath(LOGIN), secret,
                                         dbus_interface="org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface")
        finally:
            bus.close()

    def test_a_keyring_prompt_at_first_start_does_not_hold_the_window(self):
        # No keyring runs: the program's first call starts gnome-keyring through D-Bus, which
        # has no keyring to keep the item in yet and asks the user to make one. Nobody answers,
        # so the question stays open: the window maps while it is open (or before it is asked).
        # A window that waited for the keyring maps only once the question is gone, or never.
        session = Session(keyring=False)
        self.addCleanup(session.close)
        proc = session.start()
        ends = time.monotonic() + 60 * SLOWDOWN
        asked = mapped = False
        open_when_mapped = None
        while time.monotonic() < ends and not (asked and mapped):
            asking = session.owns("org.gnome.keyring.SystemPrompter")
            asked = asked or asking
            if not mapped and session.windows(proc):
                mapped, open_when_mapped = True, asking or not asked
            time.sleep(0.1)
        self.assertTrue(asked, "the keyring did not ask")
        self.assertTrue(mapped, "the Wexa window did not map while the keyring asked")
        self.assertTrue(open_when_mapped, "the window mapped only after the keyring's question was gone")
        self.assertIsNone(proc.poll())

    def test_a_locked_keyring_at_start_keeps_the_pairing(self):
        session = Session()
        self.addCleanup(session.close)
        session.pair()
        stored = desktop.stored_secrets(session.env)
        self.assertTrue(stored)
        self.lock_login(session)
        proc = session.start()
        self.assertTrue(wait(lambda: session.windows(proc), 60), "the Wexa window did not map")
        d = Driver(session, proc)
        self.addCleanup(d.close)
        self.assertTrue(wait(lambda: d.run(RENDERED)))
        d.web.set_script_timeout(20)

        def view():
            answer = d.run_async(INVOKE, "agent_state", {})
            self.assertTrue(answer["ok"], answer)
            return answer["value"]
        # Taken as paired, with the keyring's state as its error: not the pairing page.
        self.assertIs(view()["paired"], True)
        self.assertTrue(wait(lambda: (view()["error"] or {}).get("key") == "vault.unavailable", 20))
        self.assertNotIn("/pair", d.web.current_url)
        # Unlocked: the program reads the stored secrets and writes them back unchanged.
        self.unlock_login(session, b"wexa-test")
        want = json.dumps(json.loads(stored), separators=(",", ":"), ensure_ascii=False)
        self.assertTrue(wait(lambda: desktop.stored_secrets(session.env) == want, 20), desktop.stored_secrets(session.env))
        self.assertIs(view()["paired"], True)
        self.assertIsNone(proc.poll())


class FakeService(desktop.Service):
    def __init__(self):
        super().__init__("fake_service.py")
        self.base = f"http://127.0.0.1:{self.first['http']}"
        self.https = f"https://127.0.0.1:{self.first['https']}"
        self.ca = self.first["ca"]

    def script(self, path, answers):
        return self.send(op="script", path=path, answers=answers)


if __name__ == "__main__":
    unittest.main(verbosity=2)
