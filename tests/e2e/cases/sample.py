"""The CMake sample under examples/, built as an author builds it: the
sample configured with the target's mingw-w64 toolchain against the package
as installed (scripts/build.sh installs it into the native build), its
installer made by setupldr_add_installer() and run."""

import os
import subprocess

from cases import case
from harness import check, read_bytes
from harness.expect import CaseDir, listing
from harness.wine import quoted_command, win_path

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


def run_tool(args, what, timeout=900):
    r = subprocess.run(args, capture_output=True, timeout=timeout)
    check(r.returncode == 0, f"{what}: {(r.stdout + r.stderr).decode(errors='replace')[-3000:]}")


@case("CMake sample: the installer that setupldr_add_installer made installs hello.txt")
def cmake_sample(h):
    c = CaseDir(h, "cmake sample")
    prefix = os.path.join(h.build, "native", "package-prefix")
    h.native(os.path.join("package-prefix", "lib", "cmake", "SetupLdr", "SetupLdrConfig.cmake"))
    build = os.path.join(c.path, "build")
    # The package's stub is the i686 one; the 64-bit twin's target packs its
    # program, built for x86_64, with its own stub.
    stub = [] if h.arch == "i686" else [f"-DSetupLdr_STUB={h.stub}"]
    run_tool(["cmake", "-S", os.path.join(ROOT, "examples", "hello"), "-B", build, "-G", "Ninja",
              f"-DCMAKE_TOOLCHAIN_FILE={os.path.join(ROOT, 'cmake', f'mingw-{h.arch}.cmake')}",
              f"-DCMAKE_PREFIX_PATH={prefix}", *stub], "configuring the sample")
    run_tool(["cmake", "--build", build], "building the sample")

    target = os.path.join(c.path, "installed here")
    os.makedirs(target)
    tmp = win_path(c.tmp).encode()
    before = listing([c.tmp, *h.wine_temps])
    run = h.launch(c.path, quoted_command(os.path.join(build, "HelloSetup.exe"),
                                          b' /DIR="' + win_path(target).encode() + b'"'),
                   {"TMP": tmp, "TEMP": tmp})
    check(run.exit_code == 0, f"exit code {run.exit_code}")
    check(run.boxes == [] and run.windows == [], f"boxes {run.boxes!r}, windows {run.windows!r}")
    check(read_bytes(os.path.join(target, "hello.txt")) == b"Hello, world: installed.\r\n",
          "hello.txt is not what the sample's program writes")
    after = listing([c.tmp, *h.wine_temps])
    check(after == before, f"left behind: {sorted(after - before)}")
