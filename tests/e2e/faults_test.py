#!/usr/bin/python3
"""Faults on the real desktop (tests/e2e/desktop.py), one test a run (ctest runs each alone):

- kills: the paired program killed with SIGKILL at random moments of its day (starting, new
  rules arriving, the app in front being counted, a focus block being set) and started again,
  20 times; after every kill each store file reads (tests/e2e/stores.py), no rule or focus block
  is lost, and no use the program had saved before the kill;
- service_down: the family service away for five minutes, then back on the same port with
  the same certificates and sessions: the rules held go on being enforced, also by a program
  started again meanwhile, and the program catches up when the service is back (the rules
  fetched, the error gone, the site requests queued meanwhile delivered in order);
- clock: the computer's clock set forward and back by an hour. The program alone runs with
  libfaketime preloaded, its wall clock offset read from a file at each call and its
  monotonic clock left real: a jump brings a full refresh, the day's count follows the new
  date, nothing is counted twice, and the schedules follow the new time;
- keyring: the keyring daemon ended and started again while the program runs paired, its
  searches missing the program's item for two seconds meanwhile, then a start while they miss
  it: the program stays paired, and the item keeps its device id and session, the only one.

The policy served has no bedtime and its zone is one where it is about noon, so that the runs
do not depend on the hour they run at.
WEXA_E2E_KILLS and WEXA_E2E_SEED change the kill run; WEXA_E2E_DOWN the outage's seconds.
"""
import datetime
import glob
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zoneinfo

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
import stores  # noqa: E402
from desktop import wait  # noqa: E402

sys.path.insert(0, os.path.join(desktop.SOURCE, "tests/fake_service"))
import demo  # noqa: E402

KILLS = int(os.environ.get("WEXA_E2E_KILLS", "20"))
SEED = int(os.environ.get("WEXA_E2E_SEED", str(int(time.time()))))
DOWN = float(os.environ.get("WEXA_E2E_DOWN", "300"))
FAKETIME = next(iter(glob.glob("/usr/lib/*/faketime/libfaketime.so.1")), "libfaketime.so.1")
CHROME_ORIGIN = "chrome-extension://nfkodbhpgeajlmcinbhdkpeoagfjmlci/"
POLICY = "/policy/public/1.0/mine"
# Apps of the session's own (own_app): a game the family blocks and a reader it does not.
GAME = {"kind": "APP", "platform": "ANY", "id": "wexa-e2e-game", "label": "Marble Game"}
READER = {"kind": "APP", "platform": "ANY", "id": "wexa-e2e-reader", "label": "Story Reader"}


def etc_zone(east):
    """The fixed zone that many hours east of UTC (the Etc names count the other way)."""
    return "Etc/GMT" if east == 0 else f"Etc/GMT{-east:+d}"


def midday_zone():
    """A fixed zone in which it is about noon now. The day's count starts again at the rules'
    midnight, so a run of some minutes in the computer's own zone could see today's use fall
    back to nothing when it runs over midnight."""
    return etc_zone(12 - datetime.datetime.now(datetime.timezone.utc).hour)


# Chosen once: every version of the rules a run serves has the same zone, and so the same date.
ZONE = midday_zone()


def policy(version=1, schedules=(), always=(), calculator=3600):
    """The demo family's rules without its bedtime (or with the schedules given), in a zone
    where the run stays within one day."""
    mine = demo.family(version=version, calculator_seconds=calculator)
    mine["policy"]["schedules"] = list(schedules)
    mine["policy"]["alwaysAllowed"] = list(always)
    mine["policy"]["timezone"] = ZONE
    return mine


def serve(family, mine):
    family.send(op="serve", path=POLICY, answer={"content": mine})


def app_seconds(state, app):
    for entry in (state.get("today") or {}).get("apps") or []:
        if entry.get("id") == app:
            return entry.get("sec", 0)
    return 0


class Faults(desktop.OnDesktop, unittest.TestCase):
    def setUp(self):
        print(f"seed {SEED}", file=sys.stderr)
        super().setUp()
        self.session.keep_active()
        self.programs = []
        self.addCleanup(lambda: [p.close() for p in self.programs])

    def family(self, folder=None, port=None, ttl=None):
        family = desktop.Family(limit=3600, port=port or desktop.free_port(), folder=folder)
        self.addCleanup(lambda: family.close())
        if ttl:
            family.send(op="set", access_ttl=ttl)
        return family

    def start(self, family, env=None, attach=True, cwd=None):
        p = desktop.Program(self.session, family, "--hidden", env=env, cwd=cwd)
        self.programs.append(p)
        if attach:
            p.attach()  # tries until the program's view answers
        return p

    def state(self, p):
        got = p.invoke("agent_state")
        self.assertTrue(got.get("ok"), got.get("error"))
        return got["value"]

    def state_with(self, p, predicate, limit):
        found = []

        def probe():
            s = self.state(p)
            if predicate(s):
                found.append(s)
                return True
            return False

        wait(probe, limit, 0.5)
        return found[-1] if found else None

    def in_front(self, app):
        proc = self.session.app(app)
        windows = wait(lambda: self.session.windows(proc.pid), 20)
        self.assertTrue(windows, f"{app} did not map")
        self.session.raise_window(windows[0])
        return proc, windows[0]

    def own_windows(self, app, visible=True):
        """The windows of an own_app (xmessage names no process on its windows: by class)."""
        cmd = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--classname", f"^{app['id']}$"]
        return subprocess.run(cmd, env=self.session.env, capture_output=True, text=True, timeout=desktop.ceiling(10)).stdout.split()

    def own_in_front(self, app):
        """Starts an own_app and brings its window forward once it is in sight, unless the window
        manager gave it the front already. A blocked one may be put away by the program before
        its window is ever seen in sight: then it is left there. (Bringing forward a window the
        program has just put away would be the child's return before the block window came, which
        that window then covers.)"""
        proc = self.session.app("xmessage", "-name", app["id"], app["label"])
        self.assertTrue(wait(lambda: self.own_windows(app) or self.put_away(app), 20),
                        f"{app['label']} showed no window")
        for window in self.own_windows(app):
            if self.session.front() != window:
                self.session.activate(window)
        return proc

    def put_away(self, app):
        """Every window of an own_app is put away by the window manager (iconic): a window not
        yet shown is out of sight too, and bringing it forward then is undone by the hide that
        was still on its way."""
        windows = self.own_windows(app, visible=False)
        return bool(windows) and all(self.session.wm_state(w) == "Iconic" for w in windows)

    def stores(self):
        try:
            return stores.read_all(self.session.data())
        except stores.StoreError as e:
            self.fail(f"a store file does not read: {e}")

    def saved_seconds(self):
        """Galculator's seconds in usage.json as the program last saved it."""
        return stores.seconds(self.stores().get("usage.json", []), "galculator")

    def shot(self, name):
        self.display.screenshot("e2e-faults-" + name)

    # ---- killed at random moments

    def test_killed_at_random_moments_loses_nothing_but_the_last_seconds(self):
        rng = random.Random(SEED)
        family = self.family()
        mine = policy(version=1)
        serve(family, mine)
        self.session.pair(family)
        _, window = self.in_front("galculator")
        # The moments: starting up (the keyring read, the first sync), new rules arriving, a
        # focus block being set, and the app counted long enough for the usage to be saved.
        moments = ["start", "rules", "own"] * (KILLS // 4) + ["counted"] * max(1, KILLS // 5)
        moments = (moments + ["start"] * KILLS)[:KILLS]
        rng.shuffle(moments)
        last_own = max((i for i, m in enumerate(moments) if m == "own"), default=-1)
        acked = {}       # focus blocks the program said it had set: id -> block
        versions = {1}   # the policy versions served so far
        saved = 0        # Galculator's seconds in usage.json after the last kill
        alive = 0.0      # seconds the program ran in all, Galculator in front all the while
        had_rules = False
        for n, moment in enumerate(moments):
            self.session.raise_window(window)
            born = time.monotonic()
            p = self.start(family, attach=moment != "start")
            counted = None
            if moment == "start":
                time.sleep(rng.uniform(0.2, 4.0))
            elif moment == "rules":
                self.assertTrue(self.state_with(p, lambda s: s.get("socket"), 60), "the real-time channel never opened")
                versions.add(n + 2)
                mine = policy(version=n + 2, calculator=3600 + n)
                serve(family, mine)
                family.send(op="ws.push", text=json.dumps({"type": "policy.updated", "data": {}}))
                time.sleep(rng.uniform(0.0, 1.5))
            elif moment == "own":
                block = {"id": f"org.example.app{n}", "label": f"App {n}",
                         "minutes": rng.choice([None, 600]), "locked": False}
                block["locked"] = block["minutes"] is not None and rng.random() < 0.5
                p.run("""window.__own = null; window.__WEXA_SHELL__.invoke('agent_own_add', arguments[0]).then(
                           () => window.__own = 'ok', (e) => window.__own = String(e));""", block)
                time.sleep(rng.uniform(0.0, 0.4))
                if not acked and n == last_own:  # at least one block is answered before its kill
                    wait(lambda: p.run("return window.__own;"), 20)
                if p.run("return window.__own;") == "ok":
                    acked[block["id"]] = block
            else:
                # Counted, then saved by the program's own cadence (every 30 s of its cycles,
                # checked on the fake clock in the agent's tests); the kill comes at a random
                # moment of the next period, and what the file held before it stays.
                counting = self.state_with(p, lambda s: app_seconds(s, "galculator") >= saved + 10, 40)
                self.assertTrue(counting, f"Galculator in front was hardly counted after kill {n} (seed {SEED})")
                counted = app_seconds(counting, "galculator")
                self.assertTrue(wait(lambda: self.saved_seconds() >= counted, 40),
                                f"the use counted was never saved after kill {n} (seed {SEED})")
                time.sleep(rng.uniform(0.0, 10.0))
            p.kill()
            ran = time.monotonic() - born
            alive += ran
            files = self.stores()
            where = f"after kill {n + 1} ({moment}, {ran:.1f} s after start; seed {SEED})"
            usage = stores.seconds(files.get("usage.json", []), "galculator")
            self.assertGreaterEqual(usage, saved, f"saved use was lost {where}")
            self.assertLessEqual(usage, saved + ran + 2, f"more use counted than the program ran {where}")
            if counted is not None:
                self.assertGreaterEqual(usage, counted, f"use saved before the kill was lost {where}")
            print(f"kill {n + 1} {moment} at {ran:.1f} s: saved {usage} s (in memory {counted}), "
                  f"{len(files.get('own.json', []))} focus blocks, files {sorted(files)}", file=sys.stderr)
            saved = usage
            agent = files.get("agent.json")
            if had_rules or (agent and agent["mine"]):
                had_rules = True
                self.assertTrue(agent and agent["mine"], f"the rules were lost {where}")
                self.assertIn(agent["mine"]["policy"]["version"], versions, where)
                limits = {x["target"]["id"] for x in agent["mine"]["policy"]["appLimits"]}
                self.assertIn("galculator", limits, f"the rules lost their app limit {where}")
            kept = {b["id"]: b for b in files.get("own.json", [])}
            for block_id, block in acked.items():
                self.assertIn(block_id, kept, f"the focus block {block_id} was lost {where}")
                self.assertEqual((kept[block_id]["label"], kept[block_id]["locked"], kept[block_id]["until"] is None),
                                 (block["label"], block["locked"], block["minutes"] is None), where)
            if "web.json" in files:
                self.assertEqual(files["web.json"]["child"], "Mia", where)
        self.assertTrue(had_rules, "the rules were never saved")
        self.assertTrue(acked or last_own < 0, "no focus block was ever set")

        # Started once more: the rules, the focus blocks and the saved use are all there.
        p = self.start(family)
        state = self.state_with(p, lambda s: s.get("rules") and app_seconds(s, "galculator") >= saved, 30)
        self.shot("after-kills")
        self.assertTrue(state, f"the program came back without its rules or its use: {self.state(p)}")
        self.assertIn("Galculator", [x["label"] for x in state["rules"]["limits"]])
        self.assertLessEqual(set(acked), {b["id"] for b in state["own"]}, "a focus block did not come back")
        self.assertLessEqual(app_seconds(state, "galculator"), alive + 30, "use counted twice")

    # ---- the service away

    def test_service_down_then_back(self):
        family = self.family()
        mine = policy()
        mine["policy"]["blockedApps"] = [own_app(self.session, GAME)]
        serve(family, mine)
        self.session.pair(family)
        self.in_front("galculator")
        p = self.start(family)
        self.assertTrue(self.state_with(p, lambda s: s.get("rules") and s.get("socket"), 60),
                        "the rules or the real-time channel never came")
        port, folder = family.port, family.dir
        family.close(keep_folder=True)
        down = time.monotonic()

        # The blocked app is still put away, and ended when it comes back; its report cannot go
        # and the error says why.
        self.blocked_app_ended(p, "while the service was down")
        state = self.state_with(p, lambda s: s.get("error"), 30)
        self.shot("service-down")
        self.assertTrue(state, "the view never showed that the service is away")
        self.assertEqual((state["error"].get("key"), state["error"].get("status"), state["online"]), ("network", 0, False))
        self.assertTrue(state["rules"], "the rules were dropped while the service was away")

        # A site request from the browser is taken from the queue and kept for later.
        self.assertEqual(ask_host(self.session, {"type": "site-request", "domain": "first.example", "reason": "homework"}),
                         {"ok": True})
        sending = os.path.join(self.session.data(), "site-requests.sending")
        self.assertTrue(wait(lambda: os.path.exists(sending) and not os.path.exists(sending[:-len(".sending")] + ".jsonl"), 75),
                        "the site request was never taken from the queue")
        self.assertEqual([e["domain"] for e in self.stores()["site-requests.sending"]], ["first.example"])

        # Started again while the service is still away: the rules held on disk are enforced.
        time.sleep(max(0.0, DOWN / 2 - (time.monotonic() - down)))
        p.kill()
        self.stores()
        p = self.start(family)
        self.blocked_app_ended(p, "after a restart without the service")

        time.sleep(max(0.0, DOWN - (time.monotonic() - down)))
        family = self.family(folder=folder, port=port)
        back = time.monotonic()
        # The real-time channel comes back within its longest back-off and asks for the rules.
        self.assertTrue(wait(lambda: family.requests(POLICY), 90), "the rules were not fetched after the service came back")
        state = self.state_with(p, lambda s: s.get("socket") and not s.get("error"), 30)
        self.shot("service-back")
        self.assertTrue(state, f"the program did not catch up: {self.state(p)}")
        self.assertTrue(state["paired"], "the device was unpaired by the outage")
        # Blocked-app reports are sent once, not queued: those of the outage are gone.
        self.assertEqual(family.requests("/policy/public/1.0/blocked"), [])
        print(f"caught up {time.monotonic() - back:.0f} s after the service came back", file=sys.stderr)

        # The kept request goes with the next one the browser queues, in the order they were asked.
        self.assertEqual(ask_host(self.session, {"type": "site-request", "domain": "second.example", "reason": None}),
                         {"ok": True})
        created = wait(lambda: len(family.requests("/request/public/1.0/create")) >= 2 and family.requests(
            "/request/public/1.0/create"), 75)
        self.assertTrue(created, "the queued site requests were not delivered")
        domains = [json.loads(r["body"])["target"]["id"] for r in created]
        self.assertEqual(domains, ["first.example", "second.example"])
        self.assertTrue(wait(lambda: not os.path.exists(sending), 10), "delivered requests stayed in the queue")

    def test_keyring_restarted_while_paired(self):
        family = self.family()
        serve(family, policy())
        self.session.pair(family)
        env = self.session.env
        p = self.start(family)
        self.assertTrue(self.state_with(p, lambda s: s.get("rules"), 60), "the rules never came")
        # The rules are in the data folder: it shows that this device is paired.
        self.assertTrue(wait(lambda: '"mine":{' in read_text(os.path.join(self.session.data(), "agent.json")), 30))
        before = json.loads(desktop.stored_secrets(env))
        self.assertTrue(before.get("session"))

        def restart_unseen():
            """The keyring daemon ends and starts again, and for two seconds its searches
            do not find the item (its account changed and put back)."""
            set_item_account(env, "state", "hidden")
            desktop.stop(self.session.keyring)
            self.session.keyring = desktop.keyring(env, b"wexa-e2e")
            self.assertTrue(wait(lambda: self.session.owns(self.session.session_bus, "org.freedesktop.secrets"), 20))
            time.sleep(2)
            set_item_account(env, "hidden", "state")

        def same_pairing(state, label):
            self.assertTrue(state, f"{label}: the program is not paired with the rules")
            now = json.loads(desktop.stored_secrets(env) or "{}")
            self.assertEqual((now.get("deviceId"), now.get("session")), (before["deviceId"], before["session"]), label)
            self.assertEqual(keychain_items(env), 1, label)

        # While the program runs paired.
        restart_unseen()
        # A request with a kept key writes the keyring (a site request from the browser).
        ask_host(self.session, {"type": "site-request", "domain": "keyring.example", "reason": "homework"})
        state = self.state_with(p, lambda s: s.get("paired") and s.get("rules") and s.get("online"), 60)
        self.shot("keyring-restarted")
        same_pairing(state, "after the keyring restarted")

        # A start while the keyring does not show the item: held, never a first start.
        p.close()
        set_item_account(env, "state", "hidden")
        p = self.start(family)
        time.sleep(2)
        state = self.state(p)
        self.assertTrue(state.get("paired"), "a start without the item seen took the device for a new one")
        set_item_account(env, "hidden", "state")
        state = self.state_with(p, lambda s: s.get("paired") and s.get("rules") and s.get("online"), 90)
        same_pairing(state, "a start after it")

    def blocked_app_ended(self, p, when):
        """The game, blocked at all times, is hidden in front and ended when the child brings it
        back within the minute."""
        game = self.own_in_front(GAME)
        # Put away; or already ended, when bringing it forward came just after the program had
        # put it away (that is the child's return within the minute too).
        self.assertTrue(wait(lambda: game.poll() is not None or self.put_away(GAME), 30),
                        f"a blocked app stayed in sight {when}")
        state = self.state_with(p, lambda s: (s.get("blocked") or {}).get("why", {}).get("reason") == "APP_BLOCKED", 10)
        self.assertTrue(state, f"the view did not say the app was blocked {when}")
        if game.poll() is None:
            self.assertTrue(wait(lambda: self.session.block_windows(p.proc.pid), 20), f"no block window came {when}")

        # The child brings the game back until it is ended. The program ends an app that comes
        # back within a minute of being put away; on a busy machine the first return can come
        # later than that (the looks above take their time), and is then only put away again.
        # The block window is in sight before each return: coming after, it would take the
        # front from the game before the program's next look.
        def brought_back():
            if game.poll() is not None:
                return True
            windows = self.own_windows(GAME, visible=False)
            if windows and self.session.front() not in windows and self.session.block_windows(p.proc.pid):
                for window in windows:
                    self.session.activate(window)
            return False

        if not wait(brought_back, 60, 1.0):
            windows = self.own_windows(GAME, visible=False)
            self.fail(f"a blocked app came back {when}: the game's windows "
                      f"{[(w, self.session.wm_state(w)) for w in windows]}, in front {self.session.front()}, "
                      f"block windows {self.session.block_windows(p.proc.pid)}, last block {self.state(p).get('blocked')}")

    # ---- the clock moved

    def test_clock_set_forward_and_back_by_an_hour(self):
        # The program's wall clock: the real one plus the seconds in this file, read at every call.
        offset_file = os.path.join(self.session.home, "clock-offset")
        real = time.time()
        # Start at hh:30:00 and pick a zone in which that is 23:30: an hour on is the next day,
        # an hour back the same day.
        base = (30 - datetime.datetime.fromtimestamp(real, datetime.timezone.utc).minute) * 60 \
            - datetime.datetime.fromtimestamp(real, datetime.timezone.utc).second
        hour = datetime.datetime.fromtimestamp(real + base, datetime.timezone.utc).hour
        east = (23 - hour) % 24
        east = east - 24 if east > 14 else east
        zone_name = etc_zone(east)
        zone = zoneinfo.ZoneInfo(zone_name)
        offset = [base]

        def set_clock(seconds):
            with open(offset_file + ".new", "w") as f:
                f.write(f"{seconds:+d}\n")
            os.replace(offset_file + ".new", offset_file)
            offset[0] = seconds

        def local():
            return datetime.datetime.fromtimestamp(time.time() + offset[0], zone)

        set_clock(base)
        # The service's certificates were made a day ago, so that they hold on a clock an hour back.
        folder = tempfile.mkdtemp(prefix="wexa-e2e-service-")
        self.addCleanup(shutil.rmtree, folder, True)
        subprocess.run([desktop.PY, "-c", "import sys; sys.path.insert(0, sys.argv[1]); import fake_service; "
                        "fake_service.make_certificates(sys.argv[2])",
                        os.path.join(desktop.SOURCE, "tests/fake_service"), folder],
                       env=dict(os.environ, LD_PRELOAD=FAKETIME, FAKETIME="-1d"), check=True, timeout=desktop.ceiling(60))
        family = self.family(folder=folder, ttl=6 * 3600)
        # Late from 23:50 to 01:00 and Evening from 22:00 to 23:00, every day; Galculator may
        # always run, so it is counted through both while other apps are held to them.
        every = [0, 1, 2, 3, 4, 5, 6, 7]
        mine = policy(schedules=[
            {"id": "late", "kind": "SLEEP", "name": "Late", "days": every, "start": "23:50", "end": "01:00", "enabled": True},
            {"id": "evening", "kind": "SCHOOL", "name": "Evening", "days": every, "start": "22:00", "end": "23:00",
             "enabled": True}], always=[demo.CALCULATOR])
        mine["policy"]["timezone"] = zone_name
        mine["policy"]["blockedApps"] = [own_app(self.session, GAME)]
        own_app(self.session, READER)
        serve(family, mine)
        self.session.pair(family)
        _, calculator = self.in_front("galculator")
        clock_env = {"LD_PRELOAD": FAKETIME, "FAKETIME_TIMESTAMP_FILE": offset_file, "FAKETIME_NO_CACHE": "1",
                     "FAKETIME_DONT_FAKE_MONOTONIC": "1", "NO_FAKE_STAT": "1",
                     # ASan wants to come first; libfaketime goes before it and hands the calls on.
                     "ASAN_OPTIONS": ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))}
        p = self.start(family, env=clock_env)
        started = time.monotonic()

        def fetches():
            return len(family.requests(POLICY))

        def today_is(date, at_least=0):
            return lambda s: s.get("rules") and s["today"]["date"] == date and app_seconds(s, "galculator") >= at_least

        day = local().date().isoformat()
        state = self.state_with(p, today_is(day, 10), 60)
        self.assertTrue(state, f"Galculator was not counted on {day}: {self.state(p)}")
        self.assertIsNone(state["rules"]["active"], "a schedule was active at 23:30")
        first = app_seconds(state, "galculator")

        def jump(seconds, label):
            """Moves the clock; the program notices within a cycle or two and fetches everything
            again. Gives the day's count just before and the moment of the jump."""
            before, counted = fetches(), app_seconds(self.state(p), "galculator")
            set_clock(seconds)
            at = time.monotonic()
            self.assertTrue(wait(lambda: fetches() > before, 30), f"no full refresh after the clock went {label}")
            return counted, at

        def blocked_by(schedule, ends, app):
            """The app brought forward is blocked by the schedule open at the program's new time."""
            label = app["label"]
            proc = self.own_in_front(app)
            blocked = self.state_with(p, lambda s: (s.get("blocked") or {}).get("why", {}).get("name") == schedule, 20)
            self.assertTrue(blocked, f"{label} was not blocked by {schedule}: {self.state(p)}")
            self.assertEqual(blocked["blocked"]["label"], label)
            self.assertEqual(blocked["blocked"]["why"]["reason"], "SCHEDULE")
            self.assertEqual(blocked["blocked"]["why"]["until"], ends.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"))
            self.assertEqual(blocked["rules"]["active"]["name"], schedule)
            self.assertTrue(wait(lambda: proc.poll() is not None or self.put_away(app), 20), f"{label} stayed in sight")
            # A whole cycle of the program's after that one: had it put the always-allowed app
            # away as well, the window manager has done so by now.
            self.assertTrue(desktop.a_tick_passed(p.proc.pid), "the program's cycles stopped")
            self.assertTrue(desktop.window_manager_caught_up(self.session.env))
            self.assertTrue(self.session.viewable(calculator), "the always-allowed app was put away too")
            self.shot("clock-" + schedule.lower())
            proc.kill()
            self.session.raise_window(calculator)

        # An hour on: the next day, whose count starts from nothing; Late has begun.
        on_first_day, at = jump(base + 3600, "forward")
        next_day = local().date().isoformat()
        self.assertNotEqual(next_day, day)
        state = self.state_with(p, today_is(next_day), 20)
        self.assertTrue(state, f"the view did not move to {next_day}: {self.state(p)}")
        # A cycle counts the 2 s since the one before: the first after the jump, and one
        # between reading the count and moving the clock, are the slack.
        self.assertLessEqual(app_seconds(state, "galculator"), time.monotonic() - at + 4,
                             "the hour the clock skipped was counted")
        blocked_by("Late", local().replace(hour=1, minute=0, second=0, microsecond=0), READER)
        self.assertTrue(self.state_with(p, today_is(next_day, 6), 20), "Galculator was not counted on the next day")

        # Back to 23:3x: the first day again, its count kept and going on; the next day's
        # seconds stay with the next day.
        on_next_day, at = jump(base, "back")
        state = self.state_with(p, today_is(day, on_first_day), 20)
        self.assertTrue(state, f"the first day's count was not kept: {self.state(p)}")
        self.assertLessEqual(app_seconds(state, "galculator"), on_first_day + time.monotonic() - at + 4,
                             "the next day's use was counted into the first day too")
        self.assertIsNone(state["rules"]["active"])

        # Another hour back, 22:3x: the same day goes on counting, and Evening holds. The game,
        # blocked at any time, is held by the schedule while it is open.
        on_first_day, at = jump(base - 3600, "back")
        state = self.state_with(p, today_is(day, on_first_day + 4), 20)
        self.assertTrue(state, f"the count did not go on after the clock went back: {self.state(p)}")
        blocked_by("Evening", local().replace(hour=23, minute=0, second=0, microsecond=0), GAME)
        on_first_day = app_seconds(self.state(p), "galculator")

        # Saved (every 30 s): every second went to the date and local hour it was counted in,
        # once, and what the view showed was kept.
        saved = wait(lambda: (lambda d: d if stores.seconds([x for x in d if x["date"] == day], "galculator")
                              >= on_first_day else None)(self.stores().get("usage.json", [])), 35)
        self.assertTrue(saved, f"the first day's count was never saved: {self.stores().get('usage.json')}")
        ran = time.monotonic() - started
        days = {d["date"]: d for d in saved}
        self.assertEqual(set(days), {day, next_day}, f"days stored: {sorted(days)}")
        self.assertGreaterEqual(stores.seconds([days[next_day]], "galculator"), on_next_day)
        total = sum(d["totalSec"] for d in saved)  # every app, in front one at a time
        self.assertLessEqual(total, ran + 2, "use was counted twice")
        first_hours, next_hours = days[day]["hours"], days[next_day]["hours"]
        self.assertEqual([h for h, s in enumerate(first_hours) if s], [22, 23])
        self.assertEqual([h for h, s in enumerate(next_hours) if s], [0])
        print(f"clock run: zone {zone_name}, {ran:.0f} s, counted {total} s: {day} {first_hours[22:]}, "
              f"{next_day} {next_hours[:1]}", file=sys.stderr)

    # ---- the stores replaced or damaged

    def log_text(self):
        path = os.path.join(self.session.home, "state", "tarnilo.app.wexa", "wexa.log")
        with open(path, errors="replace") as f:
            return f.read()

    def test_stores_replaced_or_damaged(self):
        """Each store replaced by what a child on the same account can leave there, all at one
        start: the program starts within its normal time, enforces the rules, logs each file,
        tells the family in its protection report, and the browser's host still answers. It
        starts with a relative XDG cache folder: neither it nor its web view puts anything below
        the folder it was started in."""
        family = self.family()
        mine = policy()
        mine["policy"]["blockedApps"] = [own_app(self.session, GAME)]
        serve(family, mine)
        self.session.pair(family)
        p = self.start(family)
        self.assertTrue(self.state_with(p, lambda s: s.get("rules"), 60), "the rules never came")
        p.close()
        data = self.session.data()
        for name in ("agent.json", "web.json"):  # the others are written as they change
            self.assertTrue(os.path.isfile(os.path.join(data, name)), name)

        def replace(name, how):
            path = os.path.join(data, name)
            if os.path.lexists(path):
                os.remove(path)
            how(path)

        def sparse(path):
            with open(path, "wb") as f:
                f.truncate(1 << 30)

        def write(text):
            return lambda path: open(path, "w").write(text)

        faults = {
            "agent.json": os.mkfifo,
            "usage.json": lambda path: os.symlink("/dev/zero", path),
            "own.json": write('[{"id":"*","lab'),
            "web.json": sparse,
            "settings.json": lambda path: os.makedirs(os.path.join(path, "inside")),
            "running": os.mkfifo,
        }
        for name, how in faults.items():
            replace(name, how)
        family.send(op="clear")
        started_in = tempfile.mkdtemp(prefix="wexa-e2e-cwd-")
        self.addCleanup(lambda: shutil.rmtree(started_in, ignore_errors=True))
        started = time.monotonic()
        p = self.start(family, cwd=started_in, env={"XDG_CACHE_HOME": "rel-cache"})
        state = self.state_with(p, lambda s: s.get("rules"), 60)
        print(f"started and synced in {time.monotonic() - started:.1f} s", file=sys.stderr)
        self.assertTrue(state, "the rules never came after the start")
        self.blocked_app_ended(p, "with its stores damaged")
        log = self.log_text()
        for name in faults:
            self.assertTrue(any("a damaged file was reset" in line and f'/{name}"' in line for line in log.splitlines()),
                            f"{name} not logged")
            self.assertTrue(glob.glob(os.path.join(data, name + ".bad-*")), f"{name} not kept aside")
        details = [c.get("detail", "") for r in family.requests("/protection/public/1.0/report")
                   for c in json.loads(r["body"])["checks"] if c["key"] == "BACKGROUND"]
        self.assertTrue(any("damaged and reset" in d for d in details), f"the family was not told: {details}")
        self.assertEqual(ask_host(self.session, {"type": "hello", "browser": "chrome", "version": "1.0",
                                                 "incognito": False}).get("ok"), True)
        self.stores()  # every store reads again
        self.assertEqual(os.listdir(started_in), [], "something was put below the folder the program started in")


def read_text(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return ""


def set_item_account(env, old, new):
    """Gives the program's keychain item(s) of account `old` the account `new`: the daemon's
    searches for the program's item miss it until it is put back."""
    script = desktop.KEYCHAIN_ITEM + (
        "svc = Secret.Service.get_sync(Secret.ServiceFlags.NONE, None)\n"
        "found = svc.search_sync(None, {'service': 'Wexa device', 'account': sys.argv[1]}, Secret.SearchFlags.ALL, None)\n"
        "for i in found:\n"
        "    a = i.get_attributes(); a['account'] = sys.argv[2]\n"
        "    i.set_attributes_sync(None, a, None)\n")
    subprocess.run([desktop.PY, "-c", script, old, new], env=env, check=True, timeout=desktop.ceiling(30))


def keychain_items(env):
    """How many items of the program's service the keyring holds, any account."""
    script = desktop.KEYCHAIN_ITEM + (
        "svc = Secret.Service.get_sync(Secret.ServiceFlags.NONE, None)\n"
        "print(len(svc.search_sync(None, {'service': 'Wexa device'}, Secret.SearchFlags.ALL, None)))\n")
    out = subprocess.run([desktop.PY, "-c", script], env=env, capture_output=True, text=True, timeout=desktop.ceiling(30))
    return int(out.stdout.strip() or "-1")


def own_app(session, app):
    """An app of this session's own (an xmessage window with a desktop entry in the session's
    data folder), known to the program by its id and label. The runs hold these to the rules
    rather than the calculator, chess and sticky notes, which the program's protection self-test
    starts and quits by itself. Made before the program starts; gives the app back."""
    folder = os.path.join(session.home, "data", "applications")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, app["id"] + ".desktop"), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName={app['label']}\n"
                f"Exec=xmessage -name {app['id']} {app['label']}\nStartupWMClass={app['id']}\n")
    return app


def ask_host(session, message):
    """One message to the program started as a browser's native-messaging host, and its reply."""
    data = json.dumps(message).encode()
    proc = subprocess.run([desktop.WEXA, CHROME_ORIGIN], input=struct.pack("=I", len(data)) + data,
                          env=session.env, capture_output=True, timeout=desktop.ceiling(30))
    out = proc.stdout
    if len(out) < 4:
        raise AssertionError(f"no reply from the host: {proc.stderr[-500:]!r}")
    (size,) = struct.unpack("=I", out[:4])
    return json.loads(out[4:4 + size])


if __name__ == "__main__":
    unittest.main(verbosity=2)
