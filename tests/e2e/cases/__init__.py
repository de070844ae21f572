"""The end-to-end cases, a module a subject. driver.py lists the modules
and runs the functions marked with @case, in the order they are written."""


def case(name):
    """Marks a function of the harness `h` as a case; the words of `name`
    select it on the command line."""
    def mark(fn):
        fn.case_name = name
        return fn
    return mark
