"""Dates for the tests, as ICU's date formatter reads them: pattern yyyy-MM-dd, locale
en_US_POSIX, GMT, strict parsing, and the text written back must be the text read.

Usage: date.py IN OUT. IN holds a JSON array of texts; OUT gets a JSON array of booleans.
"""
import json
import sys

import icu


def main():
    fmt = icu.SimpleDateFormat("yyyy-MM-dd", icu.Locale("en_US_POSIX"))
    fmt.setTimeZone(icu.TimeZone.createTimeZone("GMT"))
    fmt.setLenient(False)

    def valid(text):
        if len(text.encode()) != 10:
            return False
        try:
            return fmt.format(fmt.parse(text)) == text
        except icu.ICUError:
            return False

    with open(sys.argv[1], encoding="utf-8") as f:
        texts = json.load(f)
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump([valid(t) for t in texts], f)


main()
