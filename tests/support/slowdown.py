"""How much slower than an idle machine the tests may run: the environment variable
WEXA_TEST_SLOWDOWN (a number >= 1, default 1; scripts/test raises it when the machine is busy).

Every ceiling a test waits against goes through ceiling(); a verdict never rests on a fixed
sleep followed by a check, but on wait() for the condition itself.
"""
import os
import time


def _factor():
    try:
        value = float(os.environ.get("WEXA_TEST_SLOWDOWN", "") or 1)
    except ValueError:
        return 1.0
    return value if 1.0 <= value <= 100.0 else 1.0


FACTOR = _factor()


def ceiling(seconds):
    """A ceiling tuned on an idle machine, scaled by the slowdown factor."""
    return seconds * FACTOR


def wait(predicate, limit=30.0, step=0.2):
    """Asks predicate until it gives a true value or ceiling(limit) has passed; its last value."""
    until = time.monotonic() + ceiling(limit)
    while True:
        value = predicate()
        if value or time.monotonic() > until:
            return value
        time.sleep(step)
