#!/usr/bin/python3
"""Time-zone oracle for the tests, on Python's zoneinfo (the system's tz database).

Reads one query per line on standard input and writes one answer line per query:

  at ZONE YYYY-MM-DD MINUTE   -> the UTC text of that wall-clock time (a time in a gap takes
                                 the offset before the gap, a repeated time the earlier
                                 instant), or "none"
  local ZONE SECONDS          -> "YYYY-MM-DD HH:MM:SS WEEKDAY" of that Unix second in the zone
  sweep                       -> many lines of "at ..." and "local ..." cases with their
                                 answers ("at ZONE DATE MINUTE = TEXT", "local ZONE S = ..."),
                                 around every clock change of a set of zones and years, then
                                 "end"
"""
import sys
from datetime import date, datetime, timedelta, timezone
from zoneinfo import ZoneInfo

UTC = timezone.utc


def utc_text(dt):
    return dt.astimezone(UTC).strftime("%Y-%m-%dT%H:%M:%SZ")


def at(zone, day, minute):
    y, m, d = (int(x) for x in day.split("-"))
    dt = datetime(y, m, d, minute // 60, minute % 60, tzinfo=ZoneInfo(zone), fold=0)
    return utc_text(dt)


def local(zone, seconds):
    dt = datetime.fromtimestamp(seconds, ZoneInfo(zone))
    return dt.strftime("%Y-%m-%d %H:%M:%S") + " %d" % dt.isoweekday()


ZONES = ["Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Pacific/Apia",
         "America/Sao_Paulo", "Europe/Istanbul", "Pacific/Chatham", "Asia/Kolkata",
         "America/St_Johns", "Africa/Casablanca", "Antarctica/Troll", "UTC"]
YEARS = [1995, 2011, 2026, 2037, 2038, 2040, 2099, 2200]


def transitions(zone, year):
    """Unix seconds at which the zone's offset changes within the year (hourly scan, then
    bisection to the second)."""
    tz = ZoneInfo(zone)
    start = int(datetime(year, 1, 1, tzinfo=UTC).timestamp())
    end = int(datetime(year + 1, 1, 1, tzinfo=UTC).timestamp())
    off = lambda s: datetime.fromtimestamp(s, tz).utcoffset()
    out = []
    s = start
    while s < end:
        n = s + 3600
        if off(s) != off(n):
            lo, hi = s, n
            while hi - lo > 1:
                mid = (lo + hi) // 2
                if off(mid) == off(lo):
                    lo = mid
                else:
                    hi = mid
            out.append(hi)
        s = n
    return out


def sweep(out):
    for zone in ZONES:
        tz = ZoneInfo(zone)
        for year in YEARS:
            points = transitions(zone, year) or [int(datetime(year, 6, 1, tzinfo=UTC).timestamp())]
            for t in points:
                for delta in range(-3 * 3600, 3 * 3600 + 1, 900):
                    s = t + delta
                    out.write("local %s %d = %s\n" % (zone, s, local(zone, s)))
                # Wall-clock times around the change on the local days it touches.
                days = {datetime.fromtimestamp(t + k, tz).date() for k in (-86400, -1, 0, 86400)}
                for day in sorted(days):
                    for minute in range(0, 1440, 15):
                        text = day.isoformat()
                        out.write("at %s %s %d = %s\n" % (zone, text, minute, at(zone, text, minute)))
    out.write("end\n")


def main():
    out = sys.stdout
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "at":
            out.write(at(words[1], words[2], int(words[3])) + "\n")
        elif words[0] == "local":
            out.write(local(words[1], int(words[2])) + "\n")
        elif words[0] == "sweep":
            sweep(out)
        else:
            out.write("?\n")
    out.flush()


if __name__ == "__main__":
    main()
