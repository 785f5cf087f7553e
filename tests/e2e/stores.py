"""Readers of the program's store files, written from their documented formats and not from
the program's code, for the fault runs: each raises StoreError when a file is not what its
format allows (half written, a key twice, a wrong type), and returns the parsed value.

  usage.json   an array of days {date, totalSec, items {id: {label, sec}}, hours}
  own.json     an array of blocks {id, label, since, until, locked}
  agent.json   {mine, acked, syncedAt, selfTest, reported, icons, rulesOff, sources}
  web.json     {child, sources, webFilter {allow, block, categories, level}}
  site-requests.sending   lines of {at, domain, reason, type}
"""
import json
import os
import re

U64 = 2 ** 64 - 1
DATE = re.compile(r"^\d{4}-\d{2}-\d{2}$")
STAMP = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$")


class StoreError(Exception):
    pass


def _pairs(pairs):
    keys = [k for k, _ in pairs]
    if len(set(keys)) != len(keys):
        raise StoreError(f"a key given twice in {keys}")
    return dict(pairs)


def loads(raw, what):
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        raise StoreError(f"{what}: not UTF-8 ({e})")
    try:
        return json.loads(text, object_pairs_hook=_pairs)
    except ValueError as e:
        raise StoreError(f"{what}: not JSON ({e}): {text[:200]!r}")


def _check(cond, what):
    if not cond:
        raise StoreError(what)


def _uint(v):
    return isinstance(v, int) and not isinstance(v, bool) and 0 <= v <= U64


def _keys(obj, order, what, optional=()):
    """The keys the program writes, in the order it writes them."""
    _check(isinstance(obj, dict), f"{what}: not an object: {obj!r}")
    present = [k for k in obj if k in order]
    missing = [k for k in order if k not in obj and k not in optional]
    _check(not missing, f"{what}: missing {missing}")
    _check(present == [k for k in order if k in obj], f"{what}: keys out of order: {list(obj)}")


def usage(raw):
    days = loads(raw, "usage.json")
    _check(isinstance(days, list), "usage.json: not an array")
    dates = []
    for day in days:
        if isinstance(day, list):  # the array form of a day
            _check(3 <= len(day) <= 4, f"usage.json: a day of {len(day)} values")
            day = dict(zip(("date", "totalSec", "items", "hours"), day))
        _keys(day, ("date", "totalSec", "items", "hours"), "usage.json day", optional=("hours",))
        _check(isinstance(day["date"], str) and DATE.match(day["date"]), f"usage.json: date {day['date']!r}")
        _check(_uint(day["totalSec"]), f"usage.json: totalSec {day['totalSec']!r}")
        _check(isinstance(day["items"], dict), "usage.json: items not an object")
        ids = list(day["items"])
        _check(ids == sorted(ids, key=lambda s: s.encode()), f"usage.json: items out of order {ids}")
        for app, item in day["items"].items():
            if isinstance(item, list):
                _check(len(item) == 2, "usage.json: an item of the wrong length")
                item = {"label": item[0], "sec": item[1]}
                day["items"][app] = item
            _keys(item, ("label", "sec"), "usage.json item")
            _check(isinstance(item["label"], str) and _uint(item["sec"]), f"usage.json: item {item!r}")
        hours = day.setdefault("hours", [])
        _check(isinstance(hours, list) and all(_uint(h) for h in hours), f"usage.json: hours {hours!r}")
        # Every second the program counts goes to the day, one app and one hour at once.
        _check(sum(i["sec"] for i in day["items"].values()) == day["totalSec"],
               f"usage.json: the items of {day['date']} do not add up to its total")
        _check(not hours or (len(hours) == 24 and sum(hours) == day["totalSec"]),
               f"usage.json: the hours of {day['date']} do not add up to its total: {hours}")
        dates.append(day["date"])
    _check(dates == sorted(dates) and len(set(dates)) == len(dates), f"usage.json: dates {dates}")
    _check(len(days) <= 92, "usage.json: more than 92 days")
    return days


def seconds(days, app):
    """One app's seconds over every day of a usage store."""
    return sum(d["items"].get(app, {}).get("sec", 0) for d in days)


def own(raw):
    blocks = loads(raw, "own.json")
    _check(isinstance(blocks, list), "own.json: not an array")
    out = []
    for b in blocks:
        if isinstance(b, list):
            _check(len(b) == 5, "own.json: a block of the wrong length")
            b = dict(zip(("id", "label", "since", "until", "locked"), b))
        _keys(b, ("id", "label", "since", "until", "locked"), "own.json block", optional=("until",))
        _check(isinstance(b["id"], str) and isinstance(b["label"], str) and isinstance(b["since"], str),
               f"own.json: block {b!r}")
        _check(b.get("until") is None or isinstance(b["until"], str), f"own.json: until {b.get('until')!r}")
        _check(isinstance(b["locked"], bool), f"own.json: locked {b['locked']!r}")
        out.append(b)
    _check(len(out) <= 50, "own.json: more than 50 blocks")
    ids = [b["id"] for b in out]
    _check(len(set(ids)) == len(ids), f"own.json: an id twice in {ids}")
    return out


def mine(value, what="agent.json mine"):
    _check(isinstance(value, dict), f"{what}: not an object")
    _check(isinstance(value.get("kind"), str), f"{what}: kind {value.get('kind')!r}")
    policy = value.get("policy")
    _check(isinstance(policy, dict), f"{what}: no policy")
    _check(isinstance(policy.get("version"), int), f"{what}: policy version {policy.get('version')!r}")
    for key in ("appLimits", "schedules", "alwaysAllowed", "blockedApps"):
        _check(isinstance(policy.get(key, []), list), f"{what}: {key} {policy.get(key)!r}")
    for limit in policy.get("appLimits") or []:
        _check(isinstance(limit.get("target"), dict) and _uint(limit.get("dailyLimitSec")),
               f"{what}: app limit {limit!r}")
    return value


def agent(raw):
    saved = loads(raw, "agent.json")
    order = ("mine", "acked", "syncedAt", "selfTest", "reported", "icons", "rulesOff", "sources")
    _keys(saved, order, "agent.json")
    if saved["mine"] is not None:
        mine(saved["mine"])
    _check(saved["acked"] is None or (isinstance(saved["acked"], int) and not isinstance(saved["acked"], bool)),
           f"agent.json: acked {saved['acked']!r}")
    _check(saved["syncedAt"] is None or (isinstance(saved["syncedAt"], str) and STAMP.match(saved["syncedAt"])),
           f"agent.json: syncedAt {saved['syncedAt']!r}")
    test = saved["selfTest"]
    if test is not None:
        _keys(test, ("passed", "at", "reason"), "agent.json selfTest", optional=("reason",))
        _check(isinstance(test["passed"], bool) and isinstance(test["at"], str), f"agent.json: selfTest {test!r}")
    _check(isinstance(saved["reported"], dict) and all(DATE.match(k) and _uint(v) for k, v in saved["reported"].items()),
           f"agent.json: reported {saved['reported']!r}")
    icons = saved["icons"]
    _check(isinstance(icons, list) and all(isinstance(i, str) for i in icons) and icons == sorted(set(icons)),
           f"agent.json: icons {icons!r}")
    _check(isinstance(saved["rulesOff"], bool), "agent.json: rulesOff")
    _check(isinstance(saved["sources"], list), "agent.json: sources")
    return saved


def web(raw):
    rules = loads(raw, "web.json")
    _keys(rules, ("child", "sources", "webFilter"), "web.json")
    _check(isinstance(rules["child"], str) and isinstance(rules["sources"], list), "web.json: child or sources")
    _keys(rules["webFilter"], ("allow", "block", "categories", "level"), "web.json webFilter")
    return rules


def sending(raw):
    lines = []
    for line in raw.decode("utf-8").split("\n"):
        if not line:
            continue
        entry = loads(line.encode(), "site-requests.sending")
        _keys(entry, ("at", "domain", "reason", "type"), "site-requests.sending entry")
        lines.append(entry)
    return lines


READERS = {"usage.json": usage, "own.json": own, "agent.json": agent, "web.json": web,
           "site-requests.sending": sending}


def read_all(folder):
    """Every store file of the data folder that exists, read: {name: value}."""
    out = {}
    for name, reader in READERS.items():
        path = os.path.join(folder, name)
        try:
            with open(path, "rb") as f:
                raw = f.read()
        except FileNotFoundError:
            continue
        out[name] = reader(raw)
    return out
