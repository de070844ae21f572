"""A run of static checks that goes on past a failure and reports them all
at the end."""

failures = []


def check(ok, message):
    """Notes `message` when `ok` is false; returns `ok`, so a check can guard
    the ones that need it to hold."""
    if not ok:
        failures.append(message)
    return ok


def report(layer):
    """Prints every failure and the count; the exit status."""
    for f in failures:
        print("FAIL: " + f)
    print("%s: %d failed" % (layer, len(failures)))
    return 1 if failures else 0
