#!/usr/bin/python3
"""The demo family on the fake family service, for scripts/run and the end-to-end tests.

  demo.py --dir FOLDER --port N [--code CODE] [--limit SECONDS] [--bedtime START-END|away]
          [--reuse] [--journal]
  demo.py --steering       the steering words, one a line

Starts fake_service.py with its TLS port on 127.0.0.1:N and its CA in FOLDER (FOLDER/ca.pem,
the file a demo build trusts; "--journal": with a line for each request on standard error),
gives it the demo family's standing answers and one pairing code, prints {"code": ...,
"https": ..., "ca": ..., "bedtime": "START-END"} as one line and then reads its own
standard input, one command a line, printing one reply line for each. It ends, and the fake
with it, when its standard input closes or it is told to stop.

A line that is JSON goes to the fake as it stands (fake_service.py lists those commands). The
family's own moves are words (STEERING below): a parent's answer to the child's last request,
extra time, another limit, bedtime elsewhere. Each changes what the service answers and tells
the program through the real-time channel, as the real service does.
"""
import argparse
import datetime
import json
import os
import secrets
import signal
import subprocess
import sys
import zoneinfo

HERE = os.path.dirname(os.path.abspath(__file__))

# The apps the demo's rules name, by the ids the Linux side gives them (desktop file names).
CALCULATOR = {"kind": "APP", "platform": "ANY", "id": "galculator", "label": "Galculator"}
CHESS = {"kind": "APP", "platform": "ANY", "id": "xboard", "label": "XBoard"}
BROWSER = {"kind": "APP", "platform": "ANY", "id": "firefox-esr", "label": "Firefox ESR"}


def local_zone():
    """The computer's time zone name, so that the schedule's hours are the child's hours."""
    zone = os.environ.get("TZ", "").lstrip(":")
    if not zone:
        try:
            link = os.readlink("/etc/localtime")
            zone = link.split("zoneinfo/", 1)[1] if "zoneinfo/" in link else ""
        except OSError:
            zone = ""
    return zone or "UTC"


BEDTIME = ("21:00", "07:00")


def bedtime_away(hours=6):
    """A two-hour bedtime that begins `hours` from now on this computer's clock: a run that
    must not meet the bedtime, whatever hour it runs at."""
    start = datetime.datetime.now(zoneinfo.ZoneInfo(local_zone())) + datetime.timedelta(hours=hours)
    end = start + datetime.timedelta(hours=2)
    return (start.strftime("%H:%M"), end.strftime("%H:%M"))


def bedtime_hours(text):
    """START-END as given ("21:00-07:00"), or "away": two hours, six hours from now."""
    if text == "away":
        return bedtime_away()
    start, sep, end = text.partition("-")
    for part in (start, end):
        datetime.datetime.strptime(part, "%H:%M")  # raises ValueError on anything else
    if not sep:
        raise ValueError(text)
    return (start, end)


def family(version=1, calculator_seconds=120, bedtime=BEDTIME):
    """The demo family's rules for this computer: something shows at once."""
    return {
        "kind": "CHILD",
        "policy": {
            "memberId": "demo-child",
            "version": version,
            "updatedAt": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
            "updatedBy": {"displayName": "Dad"},
            "timezone": local_zone(),
            "appLimits": [
                {"id": "limit-calculator", "target": CALCULATOR, "dailyLimitSec": calculator_seconds},
                {"id": "limit-browser", "target": BROWSER, "dailyLimitSec": 45 * 60},
            ],
            "schedules": [
                {"id": "bedtime", "kind": "SLEEP", "name": "Bedtime", "days": [0, 1, 2, 3, 4, 5, 6, 7],
                 "start": bedtime[0], "end": bedtime[1], "enabled": True},
            ],
            "alwaysAllowed": [],
            "blockedApps": [CHESS],
            "webFilter": {"level": "STANDARD", "allow": ["wikipedia.org"], "block": ["games.example"],
                          "categories": ["ADULT", "GAMBLING"]},
            "pause": {},
        },
        "grants": [],
        "device": {"off": [], "paused": False},
    }


# The service's security challenge, passed at once: the page tells the window that asked
# (its "cycle") that the check is done, with a token.
CHALLENGE = """<!doctype html><meta charset="utf-8"><title>Check</title>
<body style="font:14px sans-serif;color:#2a7">&#10003; Demo check passed
<script>
  const cycle = new URLSearchParams(location.search).get("cycle");
  setTimeout(() => window.captcha && window.captcha.postMessage(
      JSON.stringify({c: cycle, m: "demo-token-" + Date.now()})), 300);
</script>"""


def standing(fake_in, path, content):
    fake_in.write(json.dumps({"op": "serve", "path": path, "answer": {"content": content}}) + "\n")


def challenge(fake_in):
    fake_in.write(json.dumps({"op": "serve", "path": "/captcha/mobile", "answer": {
        "body": CHALLENGE, "headers": [["Content-Type", "text/html; charset=utf-8"]]}}) + "\n")


STEERING = """\
  approve [MINUTES]   a parent says yes to the child's last request (its minutes, or MINUTES)
  decline             a parent says no to the child's last request
  grant MINUTES       a parent gives extra time today, unasked
  limit SECONDS       Galculator's daily limit becomes SECONDS (a rule change)
  bedtime START-END   bedtime moves to those hours (HH:MM-HH:MM); "bedtime now": from now on;
                      "bedtime away": six hours from now"""


def stamp(moment):
    return moment.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


class Family:
    """What the demo family's service holds, changed by the steering words."""

    def __init__(self, fake, calculator_seconds, bedtime):
        self.fake = fake
        self.version = 1
        self.calculator_seconds = calculator_seconds
        self.bedtime = bedtime
        self.grants = []
        self.decided = []  # the requests a parent answered, latest last

    def send(self, command):
        self.fake.stdin.write(json.dumps(command) + "\n")
        self.fake.stdin.flush()
        return json.loads(self.fake.stdout.readline())

    def rules(self):
        mine = family(self.version, self.calculator_seconds, self.bedtime)
        mine["grants"] = self.grants
        return mine

    def publish(self, notice):
        """The rules and the request list as they now stand, then the notice on the channel."""
        self.send({"op": "serve", "path": "/policy/public/1.0/mine", "answer": {"content": self.rules()}})
        self.send({"op": "serve", "path": "/request/public/1.0/list",
                   "answer": {"content": {"content": self.decided[::-1]}}})
        pushed = self.send({"op": "ws.push", "text": json.dumps(notice)})
        return {"ok": True, "version": self.version, "pushed": pushed}

    def grant(self, minutes):
        now = datetime.datetime.now(datetime.timezone.utc)
        self.version += 1
        self.grants.append({"id": f"grant-{self.version}", "minutes": minutes, "startsAt": stamp(now),
                            "expiresAt": stamp(now + datetime.timedelta(hours=12))})

    def last_request(self):
        made = [r for r in self.send({"op": "requests"})["requests"]
                if r["path"].split("?")[0] == "/request/public/1.0/create"]
        if not made:
            return None
        try:
            body = json.loads(made[-1].get("body") or "{}")
        except ValueError:
            body = {}
        return body if isinstance(body, dict) else {}

    def steer(self, words):
        """One line of steering words; the reply to print."""
        what, args = words[0].lower(), words[1:]
        if what in ("approve", "decline"):
            request = self.last_request()
            if request is None:
                return {"error": "the child has asked for nothing yet"}
            asked = request.get("minutes") if isinstance(request.get("minutes"), int) else 15
            minutes = int(args[0]) if args else asked
            record = {"id": f"request-{len(self.decided) + 1}", "minutes": asked, "reason": request.get("reason"),
                      "status": "APPROVED" if what == "approve" else "DENIED",
                      "createdAt": stamp(datetime.datetime.now(datetime.timezone.utc))}
            if what == "approve":
                record["approvedMinutes"] = minutes
                self.grant(minutes)
            self.decided.append(record)
            return self.publish({"type": "request.decided", "data": {"request": record}})
        if what == "grant" and len(args) == 1:
            self.grant(int(args[0]))
            return self.publish({"type": "grant.created", "data": {"grant": self.grants[-1]}})
        if what == "limit" and len(args) == 1:
            self.version += 1
            self.calculator_seconds = int(args[0])
            return self.publish({"type": "policy.updated", "data": {}})
        if what == "bedtime" and len(args) == 1:
            if args[0] == "now":
                start = datetime.datetime.now(zoneinfo.ZoneInfo(local_zone()))
                self.bedtime = (start.strftime("%H:%M"), (start + datetime.timedelta(hours=2)).strftime("%H:%M"))
            else:
                self.bedtime = bedtime_hours(args[0])
            self.version += 1
            return self.publish({"type": "policy.updated", "data": {}})
        return {"error": f"unknown steering {' '.join(words)!r}; the words are:\n{STEERING}"}


def main():
    if sys.argv[1:] == ["--steering"]:
        print(STEERING)
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--code", default=None)
    parser.add_argument("--limit", type=int, default=120, help="Galculator's seconds a day")
    parser.add_argument("--reuse", action="store_true", help="keep the certificates and sessions of a former run")
    parser.add_argument("--journal", action="store_true", help="each request's method and path on standard error")
    parser.add_argument("--bedtime", default="-".join(BEDTIME),
                        help='the bedtime\'s hours, START-END, or "away": two hours, six hours from now')
    args = parser.parse_args()
    bedtime = bedtime_hours(args.bedtime)
    os.makedirs(args.dir, exist_ok=True)
    letters = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"
    code = args.code or "".join(secrets.choice(letters) for _ in range(8))

    fake = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "fake_service.py"), "--dir", args.dir,
                             "--port", str(args.port), *(["--journal"] if args.journal else []),
                             *(["--reuse"] if args.reuse else [])],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        first = json.loads(fake.stdout.readline())
        commands = [{"op": "set", "code": code, "user": {"id": "demo-child", "displayName": "Mia", "role": "SLAVE"}}]
        for cmd in commands:
            fake.stdin.write(json.dumps(cmd) + "\n")
        demo = Family(fake, args.limit, bedtime)
        standing(fake.stdin, "/policy/public/1.0/mine", demo.rules())
        standing(fake.stdin, "/policy/public/1.0/sources", [])
        standing(fake.stdin, "/request/public/1.0/list", {"content": []})
        standing(fake.stdin, "/home/public/1.0/detail", {"viewers": ["Dad"]})
        challenge(fake.stdin)
        fake.stdin.flush()
        for _ in range(len(commands) + 5):
            fake.stdout.readline()
        print(json.dumps({"code": code, "https": first["https"], "ca": first["ca"], "bedtime": "-".join(bedtime)}),
              flush=True)
        for line in sys.stdin:
            if not line.strip():
                continue
            if line.lstrip().startswith("{"):
                fake.stdin.write(line if line.endswith("\n") else line + "\n")
                fake.stdin.flush()
                print(fake.stdout.readline().strip(), flush=True)
                continue
            try:
                reply = demo.steer(line.split())
            except ValueError as e:
                reply = {"error": f"{line.strip()!r}: {e}"}
            print(json.dumps(reply), flush=True)
    except (BrokenPipeError, KeyboardInterrupt):
        pass
    finally:
        try:
            fake.stdin.close()
        except BrokenPipeError:
            pass
        try:
            fake.wait(5)
        except subprocess.TimeoutExpired:
            fake.kill()


if __name__ == "__main__":
    main()
