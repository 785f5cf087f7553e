"""Real headless Wayland compositors for the end-to-end tests, each read apart from the program
(its own window list is the oracle), and the paired program in a session on one of them.

    COMPOSITORS[kind]()          sway, KWin or GNOME Shell; `name` is its XWayland display,
                                 `socket` its Wayland socket
    .windows()                   [(pid, hidden, focused)] as the compositor has them; hidden:
                                 minimised (KWin, GNOME) or on the scratchpad (sway)
    .window(pid), .focus(pid)    the first window of a process; brings it to the front as a
                                 user's click would (the caller waits for windows() to say so)
    .nudge()                     one input event as a user's (resets the idle time)
    .screenshot(path)            a PNG of the screen as the compositor draws it, False where
                                 the compositor offers none here
    .box(pid)                    where the process's first shown window is in that picture
                                 (left, top, width, height; a title bar may be inside it),
                                 None where there is no picture
    open_desktop(case, kind, ...) the session, the fake family service and the paired program
    Case                         a unittest.TestCase with the readers every test needs

The kind of an entry comes from WEXA_COMPOSITOR (sway, kwin, gnome).
WEXA_TEST_SLOWDOWN (default 1) scales every ceiling.
"""
import contextlib
import json
import os
import re
import select
import shutil
import socket
import struct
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


def read(path):
    """The file's text, or None while it is missing or empty."""
    try:
        with open(path) as f:
            return f.read() or None
    except OSError:
        return None


def parent(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rpartition(")")[2].split()[1])
    except (OSError, ValueError, IndexError):
        return 0


def _first(windows, pid):
    return next((w for w in windows if w[0] == pid), None)


# ---- sway

class Sway:
    """A headless sway; `name` is its XWayland display, `socket` its Wayland socket's path,
    `ipc` its IPC socket's. sway refuses to run as root: it runs in a user namespace of its own
    on a runtime folder of ours."""

    kind = "sway"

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
        self.name = wait(lambda: read(out), 20)
        if not self.name:
            raise RuntimeError("sway gave no X display")

    def open_session(self):
        session = desktop.Session(self)
        session.env.update(WAYLAND_DISPLAY=self.socket, SWAYSOCK=self.ipc, XDG_SESSION_TYPE="wayland",
                           XDG_CURRENT_DESKTOP="sway")
        return session

    def msg(self, *args, kind=None):
        cmd = ["swaymsg", "-s", self.ipc] + (["-r", "-t", kind] if kind else []) + list(args)
        return subprocess.run(cmd, capture_output=True, text=True, timeout=ceiling(10)).stdout

    def views(self):
        """(pid, on the scratchpad, focused, con id) of every view, as sway's own client says."""
        out = []

        def walk(node, scratch):
            scratch = scratch or node.get("name") == "__i3_scratch"
            if "pid" in node:
                out.append((node["pid"], scratch, node.get("focused", False), node.get("id")))
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child, scratch)
        try:
            walk(json.loads(self.msg(kind="get_tree")), False)
        except ValueError:
            pass
        return out

    def windows(self):
        return [v[:3] for v in self.views()]

    def window(self, pid):
        return _first(self.windows(), pid)

    def focus(self, pid):
        # A view on the scratchpad is out of a user's reach: only those shown are clicked.
        shown = [v[3] for v in self.views() if v[0] == pid and not v[1] and v[3] is not None]
        if shown:
            self.msg(f"[con_id={int(shown[-1])}]", "focus")

    def nudge(self):
        # No input device here: the pointer moves through sway's own seat, as a device's would.
        self.msg("seat", "seat0", "cursor", "move", "1", "0")

    def box(self, pid):
        found = []

        def walk(node):
            if node.get("pid") == pid and node.get("visible"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        try:
            walk(json.loads(self.msg(kind="get_tree")))
        except ValueError:
            return None
        if not found:
            return None
        # The view's content: its container less the border and title sway draws around it.
        outer, inner = found[0]["rect"], found[0]["window_rect"]
        return outer["x"] + inner["x"], outer["y"] + inner["y"], inner["width"], inner["height"]

    def screenshot(self, path):
        if not shutil.which("grim"):
            return False
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.socket)
        done = subprocess.run(["grim", path], env=env, capture_output=True, timeout=ceiling(20))
        return done.returncode == 0 and os.path.isfile(path)

    def close(self):
        desktop.stop(self.proc)
        shutil.rmtree(self.runtime, ignore_errors=True)


# ---- KWin

class KdeIdle:
    """A Wayland client of KWin's speaking the wire protocol itself: it binds KWin's idle
    interface and tells it of user activity, which KWin takes as input (KWin here has no input
    device, and its fake-input interface is not offered to ordinary clients)."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(ceiling(5))
        self.sock.connect(path)
        self.buffer = b""
        self.send(1, 1, struct.pack("<I", 2))  # wl_display.get_registry -> 2
        self.send(1, 0, struct.pack("<I", 3))  # wl_display.sync -> 3
        globals_ = {}
        done = False
        while not done:
            for obj, opcode, body in self.events():
                if obj == 2 and opcode == 0:  # wl_registry.global
                    name, = struct.unpack_from("<I", body)
                    size, = struct.unpack_from("<I", body, 4)
                    interface = body[8:8 + size - 1].decode()
                    globals_[interface] = name
                elif obj == 3:
                    done = True
                elif obj == 1 and opcode == 0:
                    raise RuntimeError("KWin refused the idle client")
        if "org_kde_kwin_idle" not in globals_ or "wl_seat" not in globals_:
            raise RuntimeError("KWin offers no idle interface")
        self.bind(globals_["wl_seat"], "wl_seat", 1, 4)
        self.bind(globals_["org_kde_kwin_idle"], "org_kde_kwin_idle", 1, 5)
        # org_kde_kwin_idle.get_idle_timeout(6, seat, an hour)
        self.send(5, 0, struct.pack("<III", 6, 4, 3600 * 1000))

    @staticmethod
    def string(text):
        data = text.encode() + b"\0"
        return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)

    def bind(self, name, interface, version, new_id):
        self.send(2, 0, struct.pack("<I", name) + self.string(interface) + struct.pack("<II", version, new_id))

    def send(self, obj, opcode, body):
        self.sock.sendall(struct.pack("<II", obj, ((8 + len(body)) << 16) | opcode) + body)

    def events(self):
        data = self.sock.recv(65536)
        if not data:
            raise ConnectionError("KWin closed the idle client")
        self.buffer += data
        out = []
        while len(self.buffer) >= 8:
            obj, word = struct.unpack_from("<II", self.buffer)
            size = word >> 16
            if len(self.buffer) < size:
                break
            out.append((obj, word & 0xFFFF, self.buffer[8:size]))
            self.buffer = self.buffer[size:]
        return out

    def activity(self):
        self.send(6, 1, b"")  # org_kde_kwin_idle_timeout.simulate_user_activity
        # What KWin said meanwhile (idle, resumed) is read and dropped.
        self.sock.setblocking(False)
        try:
            while self.sock.recv(65536):
                pass
        except BlockingIOError:
            pass
        finally:
            self.sock.settimeout(ceiling(5))

    def close(self):
        self.sock.close()


class KWin:
    """kwin_wayland with its virtual back end in a session: started once the session's bus is
    there (`start`); `name` is its XWayland display, `socket` its Wayland socket's path.

    What KWin holds is read apart from the program: a script of the test's own, given to KWin
    with busctl, prints each window's process, minimised state and focus to KWin's log."""

    kind = "kwin"

    def __init__(self):
        self.name = ""
        self.proc = None
        self.scripts = 0
        self.idle = None

    def open_session(self, bus=None):
        session = desktop.Session(self)
        try:
            self.start(session.env, bus)
        except Exception:
            desktop.close_all(session, self)
            raise
        session.env.update(DISPLAY=self.name, WAYLAND_DISPLAY=self.socket, XDG_SESSION_TYPE="wayland",
                           XDG_CURRENT_DESKTOP="KDE")
        return session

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
        # KWin answers its screenshot interface only to programs whose installed entry names it
        # among their restricted interfaces, and it tells the caller by its process's program:
        # the test's Python is no installed program, and KWin refused it once the program
        # under test ran. The screen is the test's oracle here: KWin is told to show it to
        # any caller.
        kwin_env["KWIN_SCREENSHOT_NO_PERMISSION_CHECKS"] = "1"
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

    def script(self, body):
        """Gives KWin a script of ours and runs it; its number, or None when KWin refused it."""
        self.scripts += 1
        path = os.path.join(self.env["XDG_RUNTIME_DIR"], f"kwin-test-{self.scripts}.js")
        with open(path, "w") as f:
            f.write(body)
        out = self.busctl("call", "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript", "ss", path,
                          f"wexa-e2e-{self.scripts}")
        if not out.startswith("i "):
            return None
        self.busctl("call", "org.kde.KWin", "/" + out.split()[1], "org.kde.kwin.Script", "run")
        return self.scripts

    def windows(self):
        mark = f"wexa-e2e-windows-{self.scripts + 1}:"
        number = self.script("var out = '', all = workspace.clientList();\n"
                             "for (var i = 0; i < all.length; ++i)\n"
                             "  out += ' ' + all[i].pid + '/' + (all[i].minimized ? 1 : 0) + '/' +\n"
                             "         (all[i] === workspace.activeClient ? 1 : 0);\n"
                             f"print('{mark}' + out + ' .');\n")
        if number is None:
            return []

        found = []

        def line():
            text = read(self.log) or ""
            at = text.find(mark)
            end = text.find(" .", at)
            if at >= 0 and end >= 0:
                found.append(text[at + len(mark):end])  # empty: no windows
            return bool(found)
        # A script KWin did not get to print (seen once while XWayland took its first client)
        # is a reading of nothing: the callers ask again within their own ceilings.
        wait(line, 2, 0.05)
        got = found[0] if found else ""
        out = []
        for w in got.split():
            pid, minimized, active = w.split("/")
            out.append((int(pid), minimized == "1", active == "1"))
        return out

    def window(self, pid):
        return _first(self.windows(), pid)

    def focus(self, pid):
        # As a click on it would: the process's top window that is shown becomes the active one.
        self.script("var all = workspace.clientList();\n"
                    "for (var i = all.length - 1; i >= 0; --i)\n"
                    f"  if (all[i].pid === {int(pid)} && !all[i].minimized) {{\n"
                    "    workspace.activeClient = all[i];\n"
                    "    break;\n"
                    "  }\n")

    def nudge(self):
        try:
            if self.idle is None:
                self.idle = KdeIdle(self.socket)
            self.idle.activity()
        except (OSError, RuntimeError, struct.error):
            if self.idle:
                self.idle.close()
            self.idle = None  # KWin went: a new client with the next nudge

    def screenshot(self, path):
        """The active screen through KWin's screenshot interface: raw pixels on a pipe, made a
        PNG here."""
        import gi
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf, Gio, GLib
        try:
            bus = Gio.DBusConnection.new_for_address_sync(
                self.env["DBUS_SESSION_BUS_ADDRESS"],
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                None, None)
        except GLib.Error:
            return False
        r, w = os.pipe()
        fds = Gio.UnixFDList.new()
        fds.append(w)  # a copy of its own, closed with the list
        os.close(w)
        try:
            reply, _ = bus.call_with_unix_fd_list_sync(
                "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureActiveScreen",
                GLib.Variant("(a{sv}h)", ({}, 0)), GLib.VariantType("(a{sv})"), 0, int(ceiling(20) * 1000), fds, None)
            meta = reply.unpack()[0]
            size = meta.get("stride", 0) * meta.get("height", 0)
            chunks, got = [], 0
            # The pixels come after the answer; the list's copy of the pipe keeps it open, so
            # the reading ends at the image's size.
            while got < size and select.select([r], [], [], ceiling(20))[0]:
                chunk = os.read(r, 1 << 20)
                if not chunk:
                    break
                chunks.append(chunk)
                got += len(chunk)
        except GLib.Error:
            return False
        finally:
            os.close(r)
            bus.close_sync(None)
        width, height, stride = meta.get("width", 0), meta.get("height", 0), meta.get("stride", 0)
        # QImage's 32-bit formats (RGB32, ARGB32, ARGB32 premultiplied): B, G, R, A in memory.
        data = b"".join(chunks)
        if meta.get("type") != "raw" or meta.get("format") not in (4, 5, 6) or len(data) < stride * height:
            return False
        rgba = bytearray(len(data))
        rgba[0::4], rgba[1::4], rgba[2::4] = data[2::4], data[1::4], data[0::4]
        rgba[3::4] = data[3::4] if meta["format"] != 4 else b"\xff" * (len(data) // 4)
        image = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(bytes(rgba)), GdkPixbuf.Colorspace.RGB, True, 8, width,
                                               height, stride)
        return image.savev(path, "png", [], [])

    def box(self, pid):
        mark = f"wexa-e2e-box-{self.scripts + 1}:"
        number = self.script("var all = workspace.clientList(), out = '';\n"
                             "for (var i = 0; i < all.length; ++i)\n"
                             f"  if (all[i].pid === {int(pid)} && !all[i].minimized) {{\n"
                             "    var g = all[i].frameGeometry;\n"
                             "    out = g.x + ' ' + g.y + ' ' + g.width + ' ' + g.height;\n"
                             "    break;\n"
                             "  }\n"
                             f"print('{mark}' + out + ' .');\n")
        if number is None:
            return None

        def line():
            text = read(self.log) or ""
            at = text.find(mark)
            end = text.find(" .", at)
            return text[at + len(mark):end] if at >= 0 and end >= 0 else None
        numbers = [round(float(n)) for n in (wait(line, 2, 0.05) or "").split()]
        return tuple(numbers) if len(numbers) == 4 and numbers[2] > 0 and numbers[3] > 0 else None

    def close(self):
        if self.idle:
            self.idle.close()
            self.idle = None
        desktop.stop(self.proc)


# ---- GNOME Shell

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


@contextlib.contextmanager
def quiet_buses():
    """Sessions made meanwhile have quiet buses."""
    before = desktop.Bus
    desktop.Bus = QuietBus
    try:
        yield
    finally:
        desktop.Bus = before


# The test's own shell extension: GNOME Shell's window list with each window's process, and
# the shell's own means to activate a window and to draw the screen into a file.
READER_UUID = "wexa-e2e-reader@tests.tarnilo.app"
READER_PATH = "/tarnilo/app/wexa/e2e/Reader"
READER_JS = r"""'use strict';
const { Gio, GLib, Shell } = imports.gi;
const Main = imports.ui.main;

const INTERFACE = `
<node>
  <interface name="tarnilo.app.wexa.e2e.Reader">
    <method name="Windows"><arg type="a(ubb)" direction="out" name="windows"/></method>
    <method name="Focus"><arg type="u" direction="in" name="pid"/><arg type="b" direction="out" name="done"/></method>
    <method name="Screenshot">
      <arg type="s" direction="in" name="path"/><arg type="b" direction="out" name="done"/>
    </method>
    <method name="Box"><arg type="u" direction="in" name="pid"/><arg type="(iiii)" direction="out" name="box"/></method>
  </interface>
</node>`;

function windows() {
    return global.get_window_actors().map(a => a.get_meta_window()).filter(w => w &&
        w.get_window_type() === imports.gi.Meta.WindowType.NORMAL);
}

class Reader {
    Windows() {
        const focus = global.display.focus_window;
        return new GLib.Variant('(a(ubb))', [windows().map(w => [Math.max(0, w.get_pid()), w.minimized, w === focus])]);
    }

    Focus(pid) {
        const mine = windows().filter(w => w.get_pid() === pid && !w.minimized);
        if (!mine.length)
            return new GLib.Variant('(b)', [false]);
        // Now, as the display has it: a click's time is never older than the window's own.
        Main.activateWindow(mine[mine.length - 1], global.display.get_current_time_roundtrip());
        return new GLib.Variant('(b)', [true]);
    }

    Box(pid) {
        const mine = windows().filter(w => w.get_pid() === pid && !w.minimized);
        const r = mine.length ? mine[0].get_frame_rect() : { x: 0, y: 0, width: 0, height: 0 };
        return new GLib.Variant('((iiii))', [[r.x, r.y, r.width, r.height]]);
    }

    ScreenshotAsync([path], invocation) {
        try {
            const stream = Gio.File.new_for_path(path).replace(null, false, Gio.FileCreateFlags.NONE, null);
            new Shell.Screenshot().screenshot(false, stream, (shooter, result) => {
                let ok = false;
                try {
                    ok = shooter.screenshot_finish(result)[0];
                } catch (e) {
                    logError(e);
                }
                stream.close(null);
                invocation.return_value(new GLib.Variant('(b)', [ok]));
            });
        } catch (e) {
            logError(e);
            invocation.return_value(new GLib.Variant('(b)', [false]));
        }
    }
}

class Extension {
    enable() {
        this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE, new Reader());
        this._exported.export(Gio.DBus.session, '@PATH@');
    }

    disable() {
        this._exported.unexport();
        this._exported = null;
    }
}

function init() {
    return new Extension();
}
"""


class GnomeShell:
    """A headless GNOME Shell on a session's (quiet) bus; `name` is its XWayland display once
    started. A window that opens gets no focus here (no input device ever touched the shell):
    focus() activates it as a user's click would. The test's own extension reads the shell."""

    kind = "gnome"

    def __init__(self):
        self.name = ":0"  # until started
        self.socket = "wayland-0"
        self.proc = None
        self.env = None
        self.remote = None
        self.remote_path = None

    def open_session(self):
        with quiet_buses():
            session = desktop.Session(self)
        try:
            session.env.update(XDG_SESSION_TYPE="wayland", XDG_CURRENT_DESKTOP="GNOME")
            self.start(session.env)
        except BaseException:
            desktop.close_all(self, session)
            raise
        return session

    def install_reader(self, env):
        folder = os.path.join(env["XDG_DATA_HOME"], "gnome-shell/extensions", READER_UUID)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "metadata.json"), "w") as f:
            json.dump({"uuid": READER_UUID, "name": "Wexa e2e reader", "description": "Reads the shell for tests.",
                       "shell-version": ["43", "44"]}, f)
        with open(os.path.join(folder, "extension.js"), "w") as f:
            f.write(READER_JS.replace("@PATH@", READER_PATH))
        got = subprocess.run(["gsettings", "get", "org.gnome.shell", "enabled-extensions"], env=env,
                             capture_output=True, text=True, timeout=ceiling(20)).stdout.strip()
        enabled = [] if got.startswith("@") or not got else [s.strip(" '") for s in got.strip("[]").split(",")]
        enabled = [e for e in enabled if e]
        if READER_UUID not in enabled:
            enabled.append(READER_UUID)
            value = "[" + ", ".join(f"'{e}'" for e in enabled) + "]"
            subprocess.run(["gsettings", "set", "org.gnome.shell", "enabled-extensions", value], env=env,
                           capture_output=True, timeout=ceiling(20), check=True)

    def start(self, env):
        self.env = env
        self.install_reader(env)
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
        env["WAYLAND_DISPLAY"] = self.socket
        if not wait(lambda: self.reader("Windows") is not None, 30, 0.2):
            raise RuntimeError("the shell never loaded the test's reader")
        self.leave_overview()

    def relogin(self, session, program):
        """The next login: the program closed, the shell started again (it loads extensions
        installed meanwhile)."""
        program.close()
        self.stop()
        self.start(session.env)

    def call(self, *args, path="/org/gnome/Shell"):
        return subprocess.run(["gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path", path,
                               "--method", *args], env=self.env, capture_output=True, text=True,
                              timeout=ceiling(20)).stdout

    def reader(self, method, *args):
        """The answer of the test's reader in the shell, as gdbus prints it; None without one."""
        out = self.call("tarnilo.app.wexa.e2e.Reader." + method, *args, path=READER_PATH)
        return out or None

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

    def windows(self):
        out = self.reader("Windows") or ""
        # ([(uint32 1234, false, true), ...],)
        got = []
        for part in out.split("(")[2:]:
            fields = [f.strip(" ),]") for f in part.split(",")]
            if len(fields) >= 3:
                try:
                    got.append((int(fields[0].split()[-1]), fields[1] == "true", fields[2] == "true"))
                except ValueError:
                    pass
        return got

    def window(self, pid):
        return _first(self.windows(), pid)

    def focus(self, pid):
        self.reader("Focus", str(int(pid)))

    def nudge(self):
        """The pointer moves through the shell's remote-desktop interface, as a device's would;
        Python's GLib binding holds the remote-desktop session's connection."""
        from gi.repository import Gio, GLib
        try:
            if self.remote is None:
                self.remote = Gio.DBusConnection.new_for_address_sync(
                    self.env["DBUS_SESSION_BUS_ADDRESS"],
                    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                    None, None)
            if self.remote_path is None:
                self.remote_path = self._remote("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
                                                "CreateSession").unpack()[0]
                self._remote(self.remote_path, "org.gnome.Mutter.RemoteDesktop.Session", "Start")
            self._remote(self.remote_path, "org.gnome.Mutter.RemoteDesktop.Session", "NotifyPointerMotionRelative",
                         GLib.Variant("(dd)", (1.0, 0.0)))
        except Exception:
            self.remote_path = None  # the shell went (a new login): a new session with the next one

    def _remote(self, path, iface, method, args=None):
        return self.remote.call_sync("org.gnome.Mutter.RemoteDesktop", path, iface, method, args, None, 0,
                                     int(ceiling(10) * 1000), None)

    def screenshot(self, path):
        return "true" in (self.reader("Screenshot", path) or "")

    def box(self, pid):
        # ((10, 20, 440, 600),)
        numbers = [int(n) for n in re.findall(r"-?\d+", self.reader("Box", str(int(pid))) or "")]
        return tuple(numbers) if len(numbers) == 4 and numbers[2] > 0 and numbers[3] > 0 else None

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
        self.remote_path = None

    def close(self):
        self.stop()
        if self.remote is not None:
            try:
                self.remote.close_sync(None)
            except Exception:
                pass
            self.remote = None


COMPOSITORS = {"sway": Sway, "kwin": KWin, "gnome": GnomeShell}


def kind():
    """The compositor of this entry (WEXA_COMPOSITOR)."""
    name = os.environ.get("WEXA_COMPOSITOR", "sway")
    if name not in COMPOSITORS:
        raise RuntimeError(f"WEXA_COMPOSITOR={name}: one of {', '.join(COMPOSITORS)}")
    return name


def extension_installed(session):
    return os.path.isfile(os.path.join(session.env["XDG_DATA_HOME"],
                                       "gnome-shell/extensions/wexa@tarnilo.app/extension.js"))


def keep_hands(case):
    """Someone at the computer while case.hands is set: a nudge every 5 s (use counts only
    within two minutes of the last input)."""
    def hands():
        while not case.closing.wait(5):
            if case.hands.is_set():
                try:
                    case.display.nudge()
                except Exception as e:  # the compositor busy or gone: the next nudge tries again
                    print(f"a nudge failed: {e!r}", file=sys.stderr)
    threading.Thread(target=hands, daemon=True).start()


def open_desktop(case, kind, limit, *program_args, bedtime=None, hands=True):
    """The compositor `kind` with a session on it, the fake family service (the demo family,
    the limited app `limit` seconds a day, bedtime not now unless given) and the paired program
    (args, "--hidden" by default) with its rules: case.display, .session, .family, .program."""
    case.program = case.family = case.session = None
    case.hands = threading.Event()
    case.closing = threading.Event()
    case.display = COMPOSITORS[kind]()
    try:
        case.session = case.display.open_session()
        case.family = desktop.Family(limit=limit, bedtime=bedtime or demo.bedtime_away())
        case.session.pair(case.family)
        args = program_args or ("--hidden",)
        if kind == "gnome":
            # The program's first start puts its extension in place; the shell loads it at the
            # next login.
            first = desktop.Program(case.session, case.family, *args)
            first.attach()
            installed = wait(lambda: extension_installed(case.session), 60, 0.5)
            case.display.relogin(case.session, first)
            if not installed:
                raise RuntimeError("the program put no extension in place")
        case.program = desktop.Program(case.session, case.family, *args)
        case.program.attach()
        if not wait(lambda: Case.state_of(case.program).get("rules"), 60, 0.5):
            raise RuntimeError("the rules never arrived")
        if hands:
            case.hands.set()
        keep_hands(case)
    except BaseException:
        close(case)
        raise


def close(case):
    closing = getattr(case, "closing", None)
    if closing:
        closing.set()
    parts = [getattr(case, n, None) for n in ("program", "family", "display", "session")]
    desktop.close_all(*[p for p in parts if p])


class Case(unittest.TestCase):
    """The readers of a test class whose set-up opened a desktop (open_desktop, or the same
    attributes set by hand)."""

    @classmethod
    def tearDownClass(cls):
        close(cls)

    @staticmethod
    def state_of(program):
        got = program.invoke("agent_state")
        if not got.get("ok"):
            raise AssertionError(got.get("error"))
        return got["value"]

    @classmethod
    def state(cls):
        return cls.state_of(cls.program)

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

    def focused(self, pid):
        w = self.display.window(pid)
        return bool(w and w[2])

    def hidden(self, proc):
        """The process ended, or each window it has is hidden (it has one at least)."""
        if proc.poll() is not None:
            return True
        mine = [w for w in self.display.windows() if w[0] == proc.pid]
        return bool(mine) and all(w[1] for w in mine)

    def blocked_reason(self):
        return ((self.state().get("blocked") or {}).get("why") or {}).get("reason")

    def reports(self, path):
        """The bodies of the requests the service got at the path, oldest first."""
        out = []
        for entry in self.family.requests(path):
            body = entry.get("body")
            out.append(json.loads(body) if isinstance(body, str) else body)
        return out

    def protection_checks(self, since=0, key="APP_LIMITS"):
        """The checks of the protection reports sent that have `key`, newest last, from the
        `since`th report on: {key: check}."""
        out = []
        for body in self.reports(REPORT)[since:]:
            found = {c.get("key"): c for c in (body or {}).get("checks") or []}
            if key in found:
                out.append(found)
        return out
