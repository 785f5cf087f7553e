#!/usr/bin/python3
"""The running program's cost over a day, measured for ten minutes: a paired device, tray only
("--hidden"), with the demo family service pushing a rule change every 30 s.

    scripts/build demo wexa
    /usr/bin/python3 bench/e2e/idle_bench.py [build/demo] [--minutes 10] [--every 30] [--logs DIR]

Runs the demo build, whose service address and CA are the demo family service's (its port is
the build's WEXA_DEMO_PORT: give a build of your own another one, cmake -DWEXA_DEMO_PORT=N
-DWEXA_SERVICE_URL=https://127.0.0.1:N, when others run scripts/run on the same machine), under
Xvfb with openbox, private D-Bus buses, an unlocked keyring and a tray host (the desktop of
tests/e2e/desktop.py). The service pings the real-time channel every 30 s, as the real one does.
After a first minute for the start (and until the hidden page is let go), every push is a new
policy version served and a "policy.updated" notice on the channel; the program must fetch the
rules within 10 s.

Prints one JSON object: CPU time of the program and every process it started, over the run
after the first minute (goal: under 0.1% of one core), by process too; PSS of them all at the
end and the highest seen, by process; the growth of the program's resident memory after the
first minute (goal: under 1 MB); the program's CPU time by thread (name and id; the agent's
threads are "wexa worker", "wexa tick" and "wexa socket"); the pushes and how many brought a fetch of the rules (all of
them, else the channel is broken); the channel's connections (1 when it stayed up). --logs
keeps the program's output and log. Not a test: run by hand.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import desktop  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "support"))
from procs import cpu_seconds, descendants, field_kib, names, pss_kib, thread_cpu, thread_cpu_since  # noqa: E402  (the program and its web processes)


def cache_value(build, key):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(key + ":"):
                return line.split("=", 1)[1].strip()
    raise SystemExit(f"{build} is not a demo build (no {key}); run scripts/build demo wexa")


MINE = "/policy/public/1.0/mine"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build/demo")
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--every", type=float, default=30, help="seconds between two policy changes")
    parser.add_argument("--logs", help="a folder to keep the program's output and log in")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    port, folder = int(cache_value(build, "WEXA_DEMO_PORT")), cache_value(build, "WEXA_DEMO_DIR")
    # Without the front end the window's page is the shell's "not found": it never greets the
    # agent, so it is never let go, and its web process stays for the whole run.
    if cache_value(build, "WEXA_UI").upper() not in ("ON", "1", "TRUE", "YES"):
        raise SystemExit(f"{build} has no front end (WEXA_UI is off): run scripts/build demo wexa")

    display = desktop.Display()
    session = desktop.Session(display)
    tray = desktop.tray_host(session.env)  # a panel with a tray, as on a desktop
    family = desktop.Family(limit=3600, port=port, folder=folder)
    family.send(op="ws.pinger", every=30)  # the family service keeps an idle channel open
    log = open(os.path.join(session.home, "wexa.out"), "w")
    proc = None
    try:
        session.pair(family)
        proc = subprocess.Popen([os.path.join(build, "bin", "wexa"), "--hidden"], env=session.env, stdout=log,
                                stderr=log)
        if not desktop.wait(lambda: family.requests(MINE) or proc.poll() is not None, 60) or proc.poll() is not None:
            raise SystemExit("the program did not sync with the service (is the agent started in this build?)")
        time.sleep(60)  # the first minute: start-up, first sync, caches
        # The hidden window's page runs once at the start and is let go a minute after it has
        # greeted the agent: that is start-up too, not the program's steady cost.
        desktop.wait(lambda: not any(n.startswith("WebKitWebProc") for n in names(descendants(proc.pid))), 120)
        rss0 = field_kib(proc.pid, "VmRSS", "status")
        pids = descendants(proc.pid)
        # The time of a process that ends on the way (the hidden page's) moves to its parent's
        # count of ended children: the sums over the tree stay comparable.
        cpu0, own0 = cpu_seconds(pids), {p: cpu_seconds([p], ended=False) for p in pids}
        threads0 = thread_cpu(proc.pid)
        t0 = time.monotonic()
        version, end = 2, t0 + args.minutes * 60
        pss_max, pushes, answered = 0, 0, 0
        while time.monotonic() < end:
            time.sleep(args.every)
            fetched = len(family.requests(MINE))
            family.send(op="serve", path=MINE, answer={"content": _family(version)})
            family.send(op="ws.push", text=json.dumps({"type": "policy.updated", "data": {"version": version}}))
            pushes += 1
            version += 1
            # The push reaches the program over its real-time channel, and it fetches the rules.
            if desktop.wait(lambda: len(family.requests(MINE)) > fetched, 10, 0.5):
                answered += 1
            pss_max = max(pss_max, pss_kib(descendants(proc.pid)))
        wall = time.monotonic() - t0
        pids = descendants(proc.pid)
        rss1 = field_kib(proc.pid, "VmRSS", "status")
        pss = pss_kib(pids)
        cpu = cpu_seconds(pids) - cpu0
        by_process = {}  # their own time, without the ended ones'
        for p in pids:
            name = (names([p]) or [str(p)])[0]
            own = cpu_seconds([p], ended=False) - own0.get(p, 0)
            by_process[name] = round(by_process.get(name, 0) + own, 2)
        by_thread = thread_cpu_since(proc.pid, threads0)
        connections = family.send(op="ws.log")["connections"]
        print(json.dumps({
            "minutes": round(wall / 60, 1),
            "cpu_seconds": round(cpu, 2),
            "cpu_percent_of_one_core": round(100 * cpu / wall, 3),
            "cpu_seconds_by_process": by_process,
            "cpu_seconds_by_thread_of_the_program": by_thread,
            "pss_mib_end": round(pss / 1024, 1),
            "pss_mib_max": round(pss_max / 1024, 1),
            "pss_mib_by_process": {(names([p]) or [str(p)])[0]: round(pss_kib([p]) / 1024, 1) for p in pids},
            "rss_kib_after_first_minute": rss0,
            "rss_growth_kib_after_first_minute": rss1 - rss0,
            "pushes": pushes,
            "pushes_followed_by_a_fetch": answered,
            "channel_connections": len(connections),
        }, indent=2))
    finally:
        desktop.stop(proc)
        log.close()
        if args.logs:
            os.makedirs(args.logs, exist_ok=True)
            for path in (log.name, os.path.join(session.home, "state", "tarnilo.app.wexa", "wexa.log")):
                if os.path.exists(path):
                    shutil.copy(path, args.logs)
        family.close(keep_folder=True)
        tray.stdin.close()
        desktop.stop(tray)
        session.close()
        display.close()


def _family(version):
    sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "fake_service"))
    import demo
    return demo.family(version=version, calculator_seconds=3600 + version)


if __name__ == "__main__":
    main()
