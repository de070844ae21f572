"""A run of static checks that goes on past a failure and reports them all
at the end."""

failures = []
held = 0


def check(ok, message):
    """Notes `message` when `ok` is false; returns `ok`, so a check can guard
    the ones that need it to hold."""
    global held
    if ok:
        held += 1
    else:
        failures.append(message)
    return ok


def report(layer):
    """Prints every failure and the counts; the exit status."""
    for f in failures:
        print("FAIL: " + f)
    print("%s: %d checks, %d failed" % (layer, held + len(failures), len(failures)))
    # The layer's count: this run of checks as one.
    print("%d passed, %d failed" % ((0, 1) if failures else (1, 0)))
    return 1 if failures else 0
