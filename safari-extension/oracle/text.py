"""Site names, trimming and control characters for the tests, written straight from the rules
with Python's own Unicode data and regular expressions.

Usage: text.py IN OUT. IN holds a JSON array of texts; OUT gets a JSON array with one object
per text: {"trim": text, "control": bool, "domain": text or null}.
"""
import json
import re
import sys
import unicodedata

# The system's whitespace-and-newline set: the space, line and paragraph separators, TAB, LF,
# VT, FF, CR and NEL.
SPACE = "".join(
    chr(c) for c in range(0x110000)
    if not 0xD800 <= c <= 0xDFFF and unicodedata.category(chr(c)) in ("Zs", "Zl", "Zp")
) + "\t\n\v\f\r\x85"

HOST = re.compile(r"([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\.)+([a-z]{2,63}|xn--[a-z0-9-]{1,59}[a-z0-9])")


def domain(text):
    name = text.strip(SPACE).lower()
    if name.startswith("www."):
        name = name[4:]
    size = len(name.encode())
    if size == 0 or size > 253:
        return None
    return name if HOST.fullmatch(name) else None


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        texts = json.load(f)
    out = [
        {
            "trim": t.strip(SPACE),
            "control": any(unicodedata.category(c) == "Cc" for c in t),
            "domain": domain(t),
        }
        for t in texts
    ]
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump(out, f)


main()
