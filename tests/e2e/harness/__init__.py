"""What every part of the end-to-end harness shares: how a case fails or
says it did not run."""

import contextlib


class Failure(Exception):
    pass


class Skip(Exception):
    """Raised by a case that cannot run here, with the reason; the runner
    counts it as skipped, never as passed."""


def check(condition, message):
    if not condition:
        raise Failure(message)


@contextlib.contextmanager
def row(label):
    """Names the table row (or target) that a failure inside belongs to."""
    try:
        yield
    except Failure as e:
        raise Failure(f"{label}: {e}") from None


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()
