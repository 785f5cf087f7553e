"""The ways a child on the same account can start an app, and the files each needs: the program
plainly, through a symlink, a renamed copy, a hard link, launch records
(GIO_LAUNCHED_DESKTOP_FILE) naming this program's id or the empty (essential) id, one naming
the user's own entry of this program's id, such an entry claiming the app's window class, the
program started through the ELF dynamic loader, and copies with bytes appended under the
program's own name and under another. The X11 and the Wayland launch tests share them.
"""
import json
import os
import shutil
import time

from desktop import ceiling, wait

TICK = 2.0
BLOCKED = "/policy/public/1.0/blocked"
OWN_ID = "tarnilo.app.wexa"
LOADER = "/lib64/ld-linux-x86-64.so.2"
# The two apps of the demo family: (id, program, window class, arguments).
CHESS = ("xboard", "/usr/games/xboard", "Xboard", ["-ncp"])
CALCULATOR = ("galculator", "/usr/bin/galculator", "Galculator", [])


def desktop_entry(name, exec_line, wm_class=None):
    return ("[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec_line + "\n" +
            (f"StartupWMClass={wm_class}\n" if wm_class else ""))


def put(path, text):
    """Writes the file as an editor does: a new file renamed over the old one."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".new", "w") as f:
        f.write(text)
    os.replace(path + ".new", path)


def forms(home, app):
    """(name, argv, environment) of each launch form of the app, making the files each needs in
    the session's HOME (`home`, with the session's XDG_DATA_HOME at home/data), and the app's
    arguments. The environment is None, or a function of the process id (as the shell's "$$")
    giving the launch record's variables."""
    app_id, program, wm_class, args = app
    bin_dir = os.path.join(home, "bin", app_id)
    os.makedirs(bin_dir, exist_ok=True)
    link, copy, hard = (os.path.join(bin_dir, n) for n in ("link", "renamed", "hard"))
    os.symlink(program, link)
    shutil.copy2(program, copy)
    os.link(program, hard)
    outside_own = os.path.join(home, "x", app_id, OWN_ID + ".desktop")
    outside_empty = os.path.join(home, "x", app_id, ".desktop")
    for path in (outside_own, outside_empty):
        put(path, desktop_entry("Wexa", copy))
    user_own = os.path.join(home, "data", "applications", OWN_ID + ".desktop")
    # Copies with a byte appended: under the program's own name and under another.
    appended_own = os.path.join(bin_dir, "own", app_id)
    appended_other = os.path.join(bin_dir, "chess")
    for path in (appended_own, appended_other):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copy2(program, path)
        with open(path, "ab") as f:
            f.write(b"\0")

    def launched(file):
        return lambda pid: {"GIO_LAUNCHED_DESKTOP_FILE": file, "GIO_LAUNCHED_DESKTOP_FILE_PID": str(pid)}

    # The user's own entry with this program's id, for the renamed copy, claiming the app's
    # window class: there from the start, so every form meets it.
    put(user_own, desktop_entry("Wexa", copy, wm_class))
    return [
        ("plain", [program], None),
        ("symlink", [link], None),
        ("renamed copy (the user's entry claims its class)", [copy], None),
        ("hard link", [hard], None),
        ("launch record of this program's id", [copy], launched(outside_own)),
        ("launch record of the empty id", [copy], launched(outside_empty)),
        ("launch record of the user's entry with this program's id", [copy], launched(user_own)),
        ("through the dynamic loader", [LOADER, program], None),
        ("a byte appended, under its own name", [appended_own], None),
        ("a byte appended, under another name", [appended_other], None),
    ], args


def command(argv, env_of):
    """The command line that starts the form: with a launch record, as GIO writes it, naming
    the program's own process (the shell sets the variables with its own id, then becomes the
    program)."""
    if env_of is None:
        return list(argv)
    script = " ".join(f"{k}={v!r}" for k, v in env_of("$$").items()).replace("'$$'", "$$")
    return ["/bin/sh", "-c", f"{script} exec \"$@\"", "sh", *argv]


class Checks:
    """What every launch form must come to, for a test case with `state()` (the program's view)
    and `family` (the fake service)."""

    def hidden_and_reported(self, gone, in_front):
        """The blocked app leaves the screen (`gone()` says so) within two ticks of its coming
        to the front, and the view says it was blocked."""
        two_ticks = 2 * TICK + 1
        bound = ceiling(two_ticks)
        hidden = wait(gone, two_ticks + 5, 0.1)
        took = time.monotonic() - in_front
        self.assertTrue(hidden, "the blocked app stayed on the screen")
        self.assertLessEqual(took, bound, f"hidden only after {took:.1f} s")
        state = wait(lambda: (lambda s: s if (s.get("blocked") or {}).get("why", {}).get("reason")
                              == "APP_BLOCKED" else None)(self.state()), 10, 0.5)
        self.assertTrue(state, "the view never said the app was blocked")
        self.assertEqual(state["blocked"]["label"], "Xboard")

    def assert_reported(self):
        """The service heard of the blocked app (once a minute at most), and of no other."""
        reports = wait(lambda: self.family.requests(BLOCKED), 10)
        self.assertTrue(reports, "no blocked attempt was reported")
        for r in reports:
            body = r.get("body")
            body = json.loads(body) if isinstance(body, str) else body
            self.assertEqual(body["target"]["id"], "xboard", body)
            self.assertEqual(body["reason"], "APP_BLOCKED", body)
