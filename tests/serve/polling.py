"""Waiting for a running server to reach a state, shared by the live view's Python tests."""

import time


def wait_until(condition, timeout, what="condition"):
    """Polls `condition` until it returns a true value, which it returns; fails after `timeout` s."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)
