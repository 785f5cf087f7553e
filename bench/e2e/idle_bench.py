#!/usr/bin/python3
"""The running program's cost over a day, measured for ten minutes: a paired device, tray only
("--hidden"), with the demo family service pushing a rule change every 30 s.

    /usr/bin/python3 bench/e2e/idle_bench.py [build/demo] [--minutes 10]

Runs the demo build (scripts/build demo wexa), whose service address and CA are the demo
family service's, under Xvfb with openbox, private D-Bus buses and an unlocked keyring (the
desktop of tests/e2e/desktop.py). Reports CPU time of the program and every process it started
(goal: under 0.1% of one core), PSS of them all, and the growth of the program's resident memory
after the first minute (goal: under 1 MB). Not a test: run by hand.
"""
import argparse
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import desktop  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "support"))
from procs import cpu_seconds, descendants, field_kib, pss_kib  # noqa: E402  (the program and its web processes)


def cache_value(build, key):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(key + ":"):
                return line.split("=", 1)[1].strip()
    raise SystemExit(f"{build} is not a demo build (no {key}); run scripts/build demo wexa")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build/demo")
    parser.add_argument("--minutes", type=float, default=10)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    port, folder = int(cache_value(build, "WEXA_DEMO_PORT")), cache_value(build, "WEXA_DEMO_DIR")

    display = desktop.Display()
    session = desktop.Session(display)
    family = desktop.Family(limit=3600, port=port, folder=folder)
    proc = None
    try:
        session.pair(family)
        proc = subprocess.Popen([os.path.join(build, "bin", "wexa"), "--hidden"], env=session.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not desktop.wait(lambda: family.requests("/policy/public/1.0/mine") or proc.poll() is not None, 60) \
                or proc.poll() is not None:
            raise SystemExit("the program did not sync with the service (is the agent started in this build?)")
        time.sleep(60)  # the first minute: start-up, first sync, caches
        rss0 = field_kib(proc.pid, "VmRSS", "status")
        cpu0, t0 = cpu_seconds(descendants(proc.pid)), time.monotonic()
        version, end = 2, t0 + args.minutes * 60
        pss_max = 0
        while time.monotonic() < end:
            time.sleep(30)
            family.send(op="serve", path="/policy/public/1.0/mine",
                        answer={"content": _family(version)})
            family.send(op="ws.push", text=json.dumps({"type": "policy.updated"}))
            version += 1
            pss_max = max(pss_max, pss_kib(descendants(proc.pid)))
        pids = descendants(proc.pid)
        cpu = cpu_seconds(pids) - cpu0
        wall = time.monotonic() - t0
        rss1 = field_kib(proc.pid, "VmRSS", "status")
        pss = pss_kib(pids)
        synced = len(family.requests("/policy/public/1.0/mine"))
        print(json.dumps({
            "minutes": round(wall / 60, 1),
            "cpu_seconds": round(cpu, 2),
            "cpu_percent_of_one_core": round(100 * cpu / wall, 3),
            "pss_mib_end": round(pss / 1024, 1),
            "pss_mib_max": round(pss_max / 1024, 1),
            "rss_growth_kib_after_first_minute": rss1 - rss0,
            "processes": len(pids),
            "policy_fetches": synced,
        }, indent=2))
    finally:
        desktop.stop(proc)
        family.close(keep_folder=True)
        session.close()
        display.close()


def _family(version):
    sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "fake_service"))
    import demo
    return demo.family(version=version, calculator_seconds=3600 + version)


if __name__ == "__main__":
    main()
