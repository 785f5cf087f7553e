#!/usr/bin/python3
"""The running desktop program under Xvfb: time from start to the main window's first page
load, and memory (PSS of the program and its web processes, summed) with the tray only, with
the main window shown, some minutes after the window was closed, and after each of a few more
show/close cycles (the program must still run, and build its page again on each show).

    /usr/bin/python3 bench/shell/shell_bench.py build/release/bin/wexa [--after-close SECONDS]
        [--cycles N] [--keep FOLDER]

Copy the program's folder first when you go on building while it runs: a rebuilt
libwexa_app.so under a running program ends it.

Uses a temporary HOME, a private D-Bus session with an unlocked gnome-keyring (a paired
device's secrets are stored there), Xvfb and openbox; needs no test switch, so it measures a
release build. The page load is read from the program's own log ("page loaded").
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "shell"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
os.environ.setdefault("WEXA_BIN", "unused")
os.environ.setdefault("WEXA_SOURCE_DIR", os.path.join(HERE, "..", ".."))
import procs  # noqa: E402
import shell_test  # noqa: E402  (its Display and Session)


def memory(pid):
    """PSS of the program and its web processes, summed, with its anonymous and file-backed
    parts, and each process's own figures. The file-backed part is shared with every other
    process that maps the same libraries (other WebKit programs on the machine lower it); the
    anonymous part is the program's own."""
    out = {"pss_mib": 0.0, "pss_anon_mib": 0.0, "pss_file_mib": 0.0, "rss_mib": 0.0, "processes": {}}
    for p in procs.descendants(pid):
        fields = {}
        try:
            with open(f"/proc/{p}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    key, _, rest = line.partition(":")
                    if key in ("Pss", "Pss_Anon", "Pss_File", "Rss"):
                        fields[key.lower() + "_mib"] = round(int(rest.split()[0]) / 1024, 1)
        except OSError:
            continue
        out["processes"][f"{name}:{p}"] = fields
        for key, value in fields.items():
            out[key] = round(out[key] + value, 1)
    return out


def start(session, wexa, *args, stderr=subprocess.DEVNULL):
    env = dict(session.env)
    return subprocess.Popen([wexa, *args], env=env, stdout=subprocess.DEVNULL, stderr=stderr)


def log_events(session):
    path = os.path.join(session.home, "state", "tarnilo.app.wexa", "wexa.log")
    try:
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]
    except OSError:
        return []


def page_loads(session):
    return sum(1 for e in log_events(session) if e.get("message") == "page loaded")


def close_windows(session, p):
    for w in session.windows(p):
        subprocess.run(["xdotool", "windowactivate", "--sync", w, "key", "--clearmodifiers", "alt+F4"],
                       env=session.env)
    return shell_test.wait(lambda: not session.windows(p), 20)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("wexa")
    ap.add_argument("--after-close", type=float, default=300.0)
    ap.add_argument("--settle", type=float, default=20.0)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--cycles", type=int, default=3, help="further show/close cycles after the after-close reading")
    ap.add_argument("--keep", help="folder for the program's log and standard error")
    a = ap.parse_args()
    wexa = os.path.abspath(a.wexa)
    shell_test.setUpModule()
    results = {}
    try:
        # Start to the main window's page load, unpaired (the window shows at start).
        loads, maps = [], []
        for _ in range(a.runs):
            s = shell_test.Session()
            try:
                t0 = time.monotonic()
                p = start(s, wexa)
                shell_test.wait(lambda: s.windows(p), 60, 0.02)
                maps.append(time.monotonic() - t0)
                if shell_test.wait(lambda: page_loads(s), 30, 0.05):
                    loads.append(time.monotonic() - t0)
                shell_test.stop(p)
            finally:
                s.close()
        maps.sort()
        results["window_mapped_s_median"] = round(maps[len(maps) // 2], 3)
        if loads:
            results["page_loaded_s_median"] = round(sorted(loads)[len(loads) // 2], 3)

        # Memory: tray only (paired, --hidden), window shown, after the window closed, and
        # again after each further show and close (the page is let go and built anew).
        s = shell_test.Session()
        err = open(os.path.join(a.keep, "stderr.txt"), "w") if a.keep else subprocess.DEVNULL
        try:
            s.pair()
            p = start(s, wexa, "--hidden", stderr=err)
            time.sleep(a.settle)
            results["tray_only_page_running"] = memory(p.pid)
            # The hidden page has run; it is let go a minute after its load.
            time.sleep(max(0.0, 75 - a.settle))
            results["tray_only"] = memory(p.pid)
            subprocess.run([wexa], env=s.env, timeout=60)  # a second launch shows the window
            shell_test.wait(lambda: s.windows(p), 60)
            time.sleep(a.settle)
            results["window_shown"] = memory(p.pid)
            close_windows(s, p)
            time.sleep(a.after_close)
            results["after_close_s"] = a.after_close
            results["after_close"] = memory(p.pid)
            cycles = []
            for _ in range(a.cycles):
                before = page_loads(s)
                subprocess.run([wexa], env=s.env, timeout=60)
                shown = bool(shell_test.wait(lambda: s.windows(p), 60))
                rebuilt = bool(shell_test.wait(lambda: page_loads(s) > before, 30))
                time.sleep(a.settle)
                closed = bool(close_windows(s, p))
                time.sleep(75)
                cycles.append({"shown": shown, "page_built_again": rebuilt, "closed": closed,
                               "running": p.poll() is None, "memory": memory(p.pid)})
                if p.poll() is not None:
                    break
            results["cycles"] = cycles
            results["exit_status"] = p.poll()
            # The family service is not there: its request failures are left out.
            results["log_warnings"] = [e for e in log_events(s) if e.get("level") in ("warn", "error")
                                       and e.get("target") not in ("wexa_app::engine", "wexa_app::logs")]
            shell_test.stop(p)
        finally:
            if a.keep:
                shutil.copy(os.path.join(s.home, "state", "tarnilo.app.wexa", "wexa.log"), a.keep)
            s.close()
    finally:
        shell_test.tearDownModule()
    print(json.dumps(results, indent=2))


if __name__ == "__main__":
    main()
