#!/usr/bin/python3
"""The running desktop program under Xvfb: time from start to the main window's first page
load, and memory (PSS of the program and its web processes, summed) with the tray only, with
the main window shown, and some minutes after the window was closed.

    /usr/bin/python3 bench/shell/shell_bench.py build/release/bin/wexa [--after-close SECONDS]

Uses a temporary HOME, a private D-Bus session with an unlocked gnome-keyring (a paired
device's secrets are stored there), Xvfb and openbox; needs no test switch, so it measures a
release build. The page load is read from the program's own log ("page loaded").
"""
import argparse
import json
import os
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


def pss_kib(pid):
    return procs.pss_kib(procs.descendants(pid))


def names(pid):
    return procs.names(procs.descendants(pid))


def start(session, wexa, *args):
    env = dict(session.env)
    return subprocess.Popen([wexa, *args], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def log_events(session):
    path = os.path.join(session.home, "state", "tarnilo.app.wexa", "wexa.log")
    try:
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]
    except OSError:
        return []


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("wexa")
    ap.add_argument("--after-close", type=float, default=300.0)
    ap.add_argument("--settle", type=float, default=20.0)
    ap.add_argument("--runs", type=int, default=3)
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
                if shell_test.wait(lambda: any(e.get("message") == "page loaded" for e in log_events(s)), 30, 0.05):
                    loads.append(time.monotonic() - t0)
                shell_test.stop(p)
            finally:
                s.close()
        maps.sort()
        results["window_mapped_s_median"] = round(maps[len(maps) // 2], 3)
        if loads:
            results["page_loaded_s_median"] = round(sorted(loads)[len(loads) // 2], 3)

        # Memory: tray only (paired, --hidden), window shown, after the window closed.
        s = shell_test.Session()
        try:
            s.pair()
            p = start(s, wexa, "--hidden")
            time.sleep(a.settle)
            results["tray_only_page_running_pss_mib"] = round(pss_kib(p.pid) / 1024, 1)
            # The hidden page has run; it is let go a minute after its load.
            time.sleep(max(0.0, 75 - a.settle))
            results["tray_only_pss_mib"] = round(pss_kib(p.pid) / 1024, 1)
            results["tray_only_processes"] = names(p.pid)
            subprocess.run([wexa], env=s.env, timeout=60)  # a second launch shows the window
            shell_test.wait(lambda: s.windows(p), 60)
            time.sleep(a.settle)
            results["window_shown_pss_mib"] = round(pss_kib(p.pid) / 1024, 1)
            results["window_shown_processes"] = names(p.pid)
            for w in s.windows(p):
                subprocess.run(["xdotool", "windowactivate", "--sync", w, "key", "--clearmodifiers", "alt+F4"],
                               env=s.env)
            shell_test.wait(lambda: not s.windows(p), 20)
            time.sleep(a.after_close)
            results["after_close_s"] = a.after_close
            results["after_close_pss_mib"] = round(pss_kib(p.pid) / 1024, 1)
            results["after_close_processes"] = names(p.pid)
            shell_test.stop(p)
        finally:
            s.close()
    finally:
        shell_test.tearDownModule()
    print(json.dumps(results, indent=2))


if __name__ == "__main__":
    main()
