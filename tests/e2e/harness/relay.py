"""Wine's relay trace: the calls a process made, with their arguments and
the strings they point at, byte for byte."""

import re

CALL = re.compile(rb"^([0-9a-f]+):([0-9a-f]+):Call ([A-Za-z0-9_]+)\.([A-Za-z0-9_]+)\((.*)\) ret=[0-9a-f]+$")
ESCAPES = {ord("n"): 0x0A, ord("r"): 0x0D, ord("t"): 0x09, ord('"'): 0x22, ord("\\"): 0x5C}
BOX_RETURN = re.compile(rb"^([0-9a-f]+):[0-9a-f]+:Ret  user32\.MessageBoxA\(\) retval=([0-9a-f]+)")


class Arg:
    """One relayed argument: its value and, for a string, the bytes it
    points at. `truncated` when Wine cut the string short in the trace."""

    def __init__(self, value, text=None, truncated=False):
        self.value, self.text, self.truncated = value, text, truncated

    def __repr__(self):
        return f"Arg({self.value:#x}, {self.text!r}{', truncated' if self.truncated else ''})"


def parse_args(raw):
    args, i = [], 0
    while i < len(raw):
        m = re.match(rb"[0-9a-fA-F]+", raw[i:])
        if not m:
            raise ValueError(f"relay argument not understood: {raw!r}")
        value = int(m.group(0), 16)
        i += m.end()
        text, truncated = None, False
        if raw[i:i + 2] == b' "':
            i += 2
            out = bytearray()
            while True:
                if i >= len(raw):
                    raise ValueError(f"unterminated relay string: {raw!r}")
                c = raw[i]
                if c == 0x22:
                    i += 1
                    break
                if c == 0x5C:
                    e = raw[i + 1]
                    if e == ord("x"):
                        out.append(int(raw[i + 2:i + 4], 16))
                        i += 4
                    elif e in ESCAPES:
                        out.append(ESCAPES[e])
                        i += 2
                    else:
                        raise ValueError(f"unknown relay escape in {raw!r}")
                else:
                    out.append(c)
                    i += 1
            text = bytes(out)
            if raw[i:i + 3] == b"...":
                truncated = True
                i += 3
        args.append(Arg(value, text, truncated))
        if i < len(raw):
            if raw[i:i + 1] != b",":
                raise ValueError(f"relay arguments not understood: {raw!r}")
            i += 1
    return args


def relay_calls(trace, pid):
    """The relayed calls made by process `pid`, in order: (function, args)."""
    calls = []
    for line in trace.splitlines():
        m = CALL.match(line.rstrip(b"\r"))
        if m and int(m.group(1), 16) == pid:
            calls.append((m.group(4).decode(), parse_args(m.group(5))))
    return calls


def box_returns(trace, pid):
    """What each MessageBoxA of process `pid` returned, in order."""
    out = []
    for line in trace.splitlines():
        m = BOX_RETURN.match(line)
        if m and int(m.group(1), 16) == pid:
            out.append(int(m.group(2), 16))
    return out
