#!/usr/bin/python3
"""The demo family on the fake family service, for scripts/run and the end-to-end tests.

  demo.py --dir FOLDER --port N [--code CODE] [--limit SECONDS]

Starts fake_service.py with its TLS port on 127.0.0.1:N and its CA in FOLDER (FOLDER/ca.pem,
the file a demo build trusts), gives it the demo family's standing answers and one pairing
code, prints {"code": ..., "https": ..., "ca": ...} as one line and then forwards its own
standard input (JSON steering commands, one a line) to the fake, printing the replies. It ends,
and the fake with it, when its standard input closes or it is told to stop.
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--code", default=None)
    parser.add_argument("--limit", type=int, default=120, help="Galculator's seconds a day")
    parser.add_argument("--reuse", action="store_true", help="keep the certificates and sessions of a former run")
    parser.add_argument("--bedtime", default="-".join(BEDTIME), help="the bedtime's hours, START-END")
    args = parser.parse_args()
    bedtime = tuple(args.bedtime.split("-", 1))
    os.makedirs(args.dir, exist_ok=True)
    letters = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"
    code = args.code or "".join(secrets.choice(letters) for _ in range(8))

    fake = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "fake_service.py"), "--dir", args.dir,
                             "--port", str(args.port), *(["--reuse"] if args.reuse else [])], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        first = json.loads(fake.stdout.readline())
        commands = [{"op": "set", "code": code, "user": {"id": "demo-child", "displayName": "Mia", "role": "SLAVE"}}]
        for cmd in commands:
            fake.stdin.write(json.dumps(cmd) + "\n")
        standing(fake.stdin, "/policy/public/1.0/mine", family(calculator_seconds=args.limit, bedtime=bedtime))
        standing(fake.stdin, "/policy/public/1.0/sources", [])
        standing(fake.stdin, "/request/public/1.0/list", {"content": []})
        standing(fake.stdin, "/home/public/1.0/detail", {"viewers": ["Dad"]})
        challenge(fake.stdin)
        fake.stdin.flush()
        for _ in range(len(commands) + 5):
            fake.stdout.readline()
        print(json.dumps({"code": code, "https": first["https"], "ca": first["ca"]}), flush=True)
        for line in sys.stdin:
            if not line.strip():
                continue
            fake.stdin.write(line if line.endswith("\n") else line + "\n")
            fake.stdin.flush()
            print(fake.stdout.readline().strip(), flush=True)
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
