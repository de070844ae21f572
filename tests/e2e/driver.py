#!/usr/bin/python3
"""End-to-end cases: the real loader under Wine on an X display.

run.sh prepares the display, the Wine prefix and the environment (DISPLAY,
WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES) and calls this driver with the build
root and a scratch folder.

- harness/relay.py reads Wine's relay trace: the boxes a program showed, byte
  for byte, and the calls it made;
- harness/wine.py runs programs through the launcher helper and answers
  boxes on the display;
- harness/expect.py holds the loader's texts, a case's folder and the checks
  of a run;
- cases/ holds the cases, a module a subject; SUBJECTS below sets their
  order.
"""

import argparse
import os
import sys
import time
import traceback

from cases import (folder, folder_mutations, held_files, loader, many, mutations, paths,
                   private_folder, sample, signed, trust_chain, unattended)
from harness import Failure, Skip
from harness.wine import Harness

SUBJECTS = (loader, private_folder, many, mutations, signed, unattended, held_files, paths, sample,
            folder, folder_mutations, trust_chain)

# (name, function) of every case, in the order they are written.
CASES = [(fn.case_name, fn) for module in SUBJECTS for fn in vars(module).values()
         if hasattr(fn, "case_name") and fn.__module__ == module.__name__]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--arch", required=True, choices=("i686", "x86_64"),
                        help="the stub that runs: the shipped one or its 64-bit twin")
    parser.add_argument("cases", nargs="*", help="run only cases whose name holds one of these")
    opts = parser.parse_args()
    try:
        h = Harness(opts.build, opts.work, opts.arch)
    except Failure as e:
        print(f"e2e: {e}")
        print("0 passed, 1 failed, 0 skipped")
        return 1
    passed = failed = skipped = 0
    began = time.monotonic()
    for name, fn in CASES:
        if opts.cases and not any(word in name for word in opts.cases):
            continue
        start = time.monotonic()
        try:
            fn(h)
        except Skip as e:
            skipped += 1
            print(f"skip {name}: {e}")
        except Failure as e:
            failed += 1
            print(f"FAIL {name}: {e}")
        except Exception:
            failed += 1
            print(f"FAIL {name}:\n{traceback.format_exc()}")
        else:
            passed += 1
            print(f"ok   {name} ({time.monotonic() - start:.1f} s)")
        sys.stdout.flush()
    h.close()
    print(f"e2e: the cases took {time.monotonic() - began:.0f} s")
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
