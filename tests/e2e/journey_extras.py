"""The browser and the computer's sleep in the child's day, steps of journey_test.Journey (mixed
into it, on the same program, desktop and family):

- the child asks for a site from the browser extension in a real Chromium on the journey's
  display; Chromium starts the real program as its native-messaging host through the manifest
  the program wrote into the session's HOME, and the agent carries the request to the family
  service; the rules the extension reads are the family's web rules;
- logind announces sleep and then the wake: the goodbye reaches the service while the delay
  lock still holds the computer up, and a sync follows the wake.
"""
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import wait  # noqa: E402

sys.path.insert(0, os.path.join(desktop.SOURCE, "tests/fake_service"))
import demo  # noqa: E402

EXTENSION = os.path.join(desktop.SOURCE, "tests/browser-extension/extension")
# The id Chromium derives from the "key" of the test extension's manifest.json.
TEST_ID = "hghgadpmhnjdihelmdhldckhdncbdjoi"
HOST = "com.withwexa.agent"
MINE = "/policy/public/1.0/mine"
AWAY = "/device/public/1.0/away"
CREATE = "/request/public/1.0/create"
OUR_LOCK = ("sleep:shutdown", "Wexa", "delay")


class BrowserAndSleep:
    """Steps 8a and 8b of the journey; needs the Journey's session, family, program and shot."""

    def test_8a_a_site_request_from_the_browser_extension_reaches_the_service(self):
        session, family = self.session, self.family
        manifest_file = os.path.join(session.home, "config/chromium/NativeMessagingHosts", HOST + ".json")
        self.assertTrue(os.path.exists(manifest_file), "the program wrote no manifest for Chromium")
        with open(manifest_file) as f:
            manifest = json.load(f)
        self.assertEqual(manifest, {"allowed_origins": ["chrome-extension://nfkodbhpgeajlmcinbhdkpeoagfjmlci/"],
                                    "description": "Wexa: web rules for the Wexa browser extension", "name": HOST,
                                    "path": os.path.realpath(desktop.WEXA), "type": "stdio"})
        # The product's extension id belongs to a key the project does not hold: the test
        # extension is let in beside it.
        manifest["allowed_origins"].append(f"chrome-extension://{TEST_ID}/")
        with open(manifest_file, "w") as f:
            json.dump(manifest, f)

        browser = desktop.Chromium(session, EXTENSION)
        self.addCleanup(self._no_host_left)
        self.addCleanup(browser.close)
        worker = browser.worker(TEST_ID)
        self.assertTrue(worker, "the test extension's worker never started (chromium.log in the session's HOME)")
        self.assertTrue(wait(lambda: browser.eval(worker, "typeof ask") == "function", 10))

        # The rules the extension enforces are the family's web rules, with the child's name.
        before = int(time.time())
        incognito = browser.eval(worker, "incognitoAllowed()")
        hello = browser.eval(worker, 'ask({type: "hello", browser: "chrome", incognito: %s})' % json.dumps(incognito))
        self.assertEqual(hello, {"child": "Mia", "ok": True, "sources": [],
                                 "webFilter": demo.family()["policy"]["webFilter"]})
        with open(os.path.join(session.data(), "web-heartbeat")) as f:
            beat = json.load(f)["chrome"]
        self.assertEqual(beat["incognito"], incognito)
        self.assertTrue(before <= beat["at"] <= time.time(), beat)

        # The child asks for a blocked site; the worker's next pass (within 30 s) sends it.
        asked = browser.eval(worker, 'ask({type: "site-request", domain: " WWW.Games.Example", '
                                     'reason: " for my school project "})')
        self.assertEqual(asked, {"ok": True})
        self.shot("8a-site-asked")
        # Only what came after the hello: the child may have asked for time earlier in the day.
        created = wait(lambda: [r for r in family.requests(CREATE) if r["time"] >= before], 40)
        self.assertTrue(created, "the site request never reached the service")
        self.assertEqual(len(created), 1, created)
        self.assertEqual(json.loads(created[0]["body"]), {
            "minutes": 0, "reason": "for my school project",
            "target": {"id": "games.example", "kind": "DOMAIN", "label": "games.example", "platform": "ANY"}})
        self.assertTrue(dict(created[0]["headers"]).get("Authorization", "").startswith("Bearer acc-"),
                        "the request went without the device's session")
        # Delivered: the request list is asked again and the queue is gone.
        self.assertTrue(wait(lambda: [r for r in family.requests("/request/public/1.0/list")
                                      if r["time"] >= created[0]["time"]], 10), "the request list was not refreshed")
        queue = [os.path.join(session.data(), n) for n in ("site-requests.jsonl", "site-requests.sending")]
        self.assertTrue(wait(lambda: not any(map(os.path.exists, queue)), 10), "the queue outlived its delivery")

    def test_8b_sleep_says_goodbye_and_the_wake_brings_a_sync(self):
        session, family = self.session, self.family

        def ours():
            return [lock for lock in session.inhibitors() if lock == OUR_LOCK]

        self.assertTrue(wait(ours, 10), f"no delay lock on sleep: {session.inhibitors()}")
        # The answer to the goodbye comes a second late: the computer must wait for it.
        family.send(op="script", path=AWAY, answers=[{"stall": 1}])
        # A wake syncs unless a sync began less than 10 s before: let the last one be older.
        last = max((r["time"] for r in family.requests(MINE)), default=0)
        time.sleep(max(0.0, last + 10.5 - time.time()))

        # The lock's holder seen over and over from the sleep on, each sight stamped when it
        # was had: a sight without our lock from before the answer left the service is a lock
        # let go too soon, whatever the machine's speed.
        seen, done = [], threading.Event()

        def watch():
            while not done.is_set():
                held = bool(ours())
                seen.append((time.time(), held))
                if not held:
                    return
                time.sleep(0.01)
        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        self.addCleanup(done.set)
        session.sleep()
        away = wait(lambda: [r for r in family.requests(AWAY) if "answeredAt" in r], 10)
        self.assertTrue(away, "no goodbye reached the service")
        answered = away[0]["answeredAt"]
        watcher.join(10 * desktop.SLOWDOWN)
        done.set()
        self.assertEqual([t for t, held in seen if not held and t < answered], [],
                         "the delay lock went before the goodbye was answered")
        self.assertEqual(json.loads(away[0]["body"]), {})
        self.assertTrue(dict(away[0]["headers"]).get("Authorization", "").startswith("Bearer acc-"))
        self.assertTrue(wait(lambda: not ours(), 10), "the delay lock stayed after the goodbye")
        said = wait(lambda: [line for line in desktop.log_lines(self.session) if line.get("message") == "said goodbye"], 5)
        self.assertTrue(said, "no \"said goodbye\" in the log")
        self.assertEqual(said[-1].get("why"), "sleep", said[-1])

        woke = time.time()
        session.wake()
        self.assertTrue(wait(ours, 10), "the delay lock was not taken again on waking")
        synced = wait(lambda: [r for r in family.requests(MINE) if r["time"] >= woke], 15)
        self.shot("8b-awake")
        self.assertTrue(synced, "no sync followed the wake")
        self.assertEqual(len(family.requests(AWAY)), 1, "waking said goodbye again")

    # ---- helpers

    def _no_host_left(self):
        """Once Chromium is gone its native-messaging hosts end too (they serve until end of input)."""
        def hosts():
            found = []
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        argv = f.read().split(b"\0")
                except OSError:
                    continue
                if any(a.startswith(b"chrome-extension://") for a in argv[1:]) and \
                        os.path.basename(argv[0]) == b"wexa" and self.session.home.encode() in self._environ(pid):
                    found.append(pid)
            return found

        left = wait(lambda: not hosts(), 10)
        self.assertTrue(left, f"native-messaging hosts outlived the browser: {hosts()}")

    @staticmethod
    def _environ(pid):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                return f.read()
        except OSError:
            return b""
