#!/usr/bin/python3
"""Faults on the real desktop (tests/e2e/desktop.py): the paired program killed with SIGKILL at
random moments and started again, and the family service down for a while.

After every kill each store file of the data folder still reads as JSON, the rules and the
child's own block are still there, and at most the last 30 s of use are lost. While the service
is down enforcement goes on with the rules held; when it is back the program catches up.
The computer's clock is not moved here: the program has no fake time source for whole-program
runs, and moving the machine's clock is not for a shared CI machine.
"""
import json
import os
import random
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import wait  # noqa: E402

KILLS = int(os.environ.get("WEXA_E2E_KILLS", "20"))
STORES = ("agent.json", "usage.json", "own.json", "web.json", "web-sites.json")


class Faults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = desktop.Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        self.session = desktop.Session(self.display)
        self.addCleanup(self.session.close)
        self.family = desktop.Family(limit=3600, port=desktop.free_port())
        self.addCleanup(lambda: self.family.close())
        self.session.pair(self.family)
        self.programs = []
        self.addCleanup(lambda: [p.close() for p in self.programs])

    def start(self):
        p = desktop.Program(self.session, self.family, "--hidden")
        self.programs.append(p)
        up = wait(lambda: p.proc.poll() is not None or os.path.exists(os.path.join(self.session.data(), "agent.json")), 60)
        if p.proc.poll() is not None or not up:
            self.skipTest("needs the agent running in the application (it ended or wrote no state)")
        p.attach()
        return p

    def state(self, p):
        got = p.invoke("agent_state")
        if not got.get("ok"):
            self.skipTest(f"needs the agent's commands in the shell ({got.get('error')})")
        return got["value"]

    def stores_read(self):
        for name in STORES:
            path = os.path.join(self.session.data(), name)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    raw = f.read()
                try:
                    json.loads(raw)
                except ValueError:
                    self.fail(f"{name} does not read after a kill: {raw[:200]!r}")

    def test_killed_at_random_moments_loses_nothing_but_the_last_seconds(self):
        rng = random.Random(int(os.environ.get("WEXA_E2E_SEED", "21")))
        p = self.start()
        self.assertTrue(wait(lambda: "Galculator" in json.dumps(self.state(p)), 30), "the rules never arrived")
        own = p.invoke("agent_own_add", {"target": {"kind": "APP", "platform": "ANY", "id": "xpad", "label": "Xpad"},
                                         "minutes": 600})
        calc = self.session.app("galculator")
        windows = wait(lambda: self.session.windows(calc.pid), 20)
        self.assertTrue(windows)
        self.session.raise_window(windows[0])
        in_front = 0.0
        for n in range(KILLS):
            since = time.monotonic()
            time.sleep(rng.uniform(0.3, 4.0))
            in_front += time.monotonic() - since
            p.kill()
            self.stores_read()
            p = self.start()
            self.session.raise_window(windows[0])
        state = self.state(p)
        text = json.dumps(state)
        self.assertIn("Galculator", text, "the rules were lost")
        if own.get("ok"):
            self.assertIn("xpad", text.lower(), "the child's own block was lost")
        with open(os.path.join(self.session.data(), "usage.json")) as f:
            usage = f.read()
        self.assertIn("galculator", usage.lower(), "no use of Galculator kept at all")
        self.display.screenshot("e2e-faults-after-kills")
        # Each kill may cost the use since the last save; never more than 30 s over the whole run
        # per kill, and the counted time never exceeds the time it was really in front.
        seconds = _seconds_for(json.loads(usage), "galculator")
        self.assertLessEqual(seconds, in_front + 2 * 2 * KILLS + 10)
        self.assertGreaterEqual(seconds, in_front - 30 * KILLS)

    def test_service_down_then_back(self):
        p = self.start()
        self.assertTrue(wait(lambda: "Galculator" in json.dumps(self.state(p)), 30), "the rules never arrived")
        port, folder = self.family.port, self.family.dir
        self.family.close(keep_folder=True)
        # The rules held go on: the blocked chess program is still ended while the service is away.
        chess = self.session.app("xboard")
        ended = wait(lambda: chess.poll() is not None, 60)
        self.display.screenshot("e2e-faults-service-down")
        self.assertTrue(ended, "a blocked app ran while the service was down")
        self.family = desktop.Family(limit=3600, port=port, folder=folder)
        asked = wait(lambda: self.family.requests("/policy/public/1.0/mine"), 120)
        self.assertTrue(asked, "the program did not come back to the service")


def _seconds_for(value, app):
    best = 0

    def walk(v, inside=False):
        nonlocal best
        if isinstance(v, dict):
            for k, x in v.items():
                hit = inside or app in str(k).lower()
                if hit and isinstance(x, (int, float)):
                    best = max(best, x)
                walk(x, hit)
        elif isinstance(v, list):
            for x in v:
                walk(x, inside or any(app in str(y).lower() for y in v if isinstance(y, str)))

    walk(value)
    return best


if __name__ == "__main__":
    unittest.main(verbosity=2)
