"""Signed installers: a throw-away self-signed certificate (openssl) and
osslsigncode sign them; osslsigncode and sfxtool check them; they run. A
branded one (execution level, icon, version information) also shows Windows
its identity, read back by the e2e_identity helper."""

import functools
import json
import os
import struct
import subprocess

import testicon

from cases import case
from harness import check, read_bytes, row
from harness.expect import DAMAGED, CaseDir, expect_boxes, expect_handover, expect_refused
from harness.wine import quoted_command, win_path


class Signer:
    """A throw-away self-signed code-signing certificate, and osslsigncode."""

    def __init__(self, folder):
        os.makedirs(folder, exist_ok=True)
        self.key = os.path.join(folder, "key.pem")
        self.cert = os.path.join(folder, "cert.pem")
        r = subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                            "-keyout", self.key, "-out", self.cert, "-days", "2",
                            "-subj", "/CN=SetupLdr e2e test signer"],
                           capture_output=True, timeout=60)
        check(r.returncode == 0, f"openssl req: {r.stderr.decode(errors='replace')}")

    def sign(self, source, target):
        r = subprocess.run(["osslsigncode", "sign", "-certs", self.cert, "-key", self.key,
                            "-h", "sha256", "-n", "SetupLdr e2e", "-in", source, "-out", target],
                           capture_output=True, timeout=60)
        check(r.returncode == 0, f"osslsigncode sign {source}: {r.stdout!r} {r.stderr!r}")
        return read_bytes(target)

    def verify(self, path):
        """(exit code, output) of osslsigncode verify, the certificate itself
        as the only trusted root."""
        r = subprocess.run(["osslsigncode", "verify", "-CAfile", self.cert, "-in", path],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        return r.returncode, r.stdout


@functools.lru_cache(maxsize=None)
def signer(work):
    """One certificate for the whole run."""
    return Signer(os.path.join(work, "signing"))


def sfxtool(h, *args):
    return subprocess.run([h.sfxtool, *args], capture_output=True, timeout=120)


def sfxtool_info(h, path):
    r = sfxtool(h, "info", "--json", path)
    check(r.returncode == 0, f"sfxtool info {path}: exit code {r.returncode}: {r.stderr!r}")
    return json.loads(r.stdout)


def expect_signature_accepted(h, path):
    rc, out = signer(h.work).verify(path)
    check(rc == 0 and b"Signature verification: ok" in out,
          f"osslsigncode verify {path}: exit code {rc}\n{out.decode(errors='replace')}")


def expect_signed_and_sound(h, path, data, unsigned):
    """sfxtool verify accepts the signed installer (`data`), and info finds
    the certificate table where signing put it: behind the `unsigned` bytes,
    padded with zeros to a multiple of 8, up to the end. Signing left the
    offset table as it was. Returns sfxtool's info."""
    r = sfxtool(h, "verify", path)
    check(r.returncode == 0, f"sfxtool verify {path}: exit code {r.returncode}: "
                             f"{(r.stdout + r.stderr).decode(errors='replace')}")
    info = sfxtool_info(h, path)
    check(info["signed"] is True and info["sound"] is True,
          f"sfxtool info {path}: signed {info['signed']}, sound {info['sound']}")
    regions = {region["name"]: (region["offset"], region["length"]) for region in info["regions"]}
    end = len(unsigned)
    at = end + -end % 8
    check(regions.get("certificate table") == (at, len(data) - at),
          f"sfxtool info {path}: certificate table {regions.get('certificate table')} in "
          f"{len(data)} bytes; signing appended it at {at}, behind {end} unsigned bytes")
    check(data[end:at] == bytes(at - end), f"padding {data[end:at]!r}")
    check(data[end - 40:end] == unsigned[-40:], "signing changed the offset table")
    return info


def signed_pair(h, folder):
    """The shipped stub's installer and the 64-bit twin's, packed by sfxtool
    and signed: {arch: (path, signed bytes, unsigned bytes)}."""
    out = {}
    for arch, (stub, program) in h.stubs.items():
        plain = os.path.join(folder, f"{arch}.exe")
        r = sfxtool(h, "pack", "--loader", stub, "--title", b"Produit sign\xc3\xa9 1.0",
                    "--no-startup-prompt", "-o", plain, program)
        check(r.returncode == 0, f"sfxtool pack ({arch}): {r.stderr!r}")
        unsigned = read_bytes(plain)
        check(len(unsigned) % 8 == 0, f"sfxtool pack ({arch}) wrote {len(unsigned)} bytes, "
                                      "not a multiple of 8")
        check(sfxtool_info(h, plain)["signed"] is False, f"sfxtool info calls {plain} signed")
        path = os.path.join(folder, f"{arch} signed.exe")
        out[arch] = (path, signer(h.work).sign(plain, path), unsigned)
    return out


@case("signed installers (shipped stub, 64-bit twin): osslsigncode and sfxtool accept them; they run")
def signed_installers(h):
    c = CaseDir(h, "signed")
    pair, infos = signed_pair(h, c.path), {}
    for arch, (path, data, unsigned) in pair.items():
        with row(arch):
            expect_signature_accepted(h, path)
            infos[arch] = expect_signed_and_sound(h, path, data, unsigned)
    path, info = pair[h.arch][0], infos[h.arch]
    table = {"SetupDataOffset": info["table"]["setup_data_offset"],
             "SecondaryDataOffset": info["table"]["secondary_data_offset"]}
    run = c.run(quoted_command(path, b" /x"))
    expect_boxes(run, [])
    expect_handover(c, table, c.tmp, path, b"/x")


@case("signed installers with one payload byte changed: damaged-files box; sfxtool verify exits 1")
def signed_damaged(h):
    c = CaseDir(h, "signed damaged")
    pair = signed_pair(h, c.path)
    rows = [
        ("last byte of SetupDataId", lambda info: info["table"]["setup_data_offset"] + 7),
        # Past the block's 16-byte header: its packed data, checked by its
        # data checksum.
        ("a byte in the header block",
         lambda info: info["header"]["offset"] + 16 + info["header"]["packed_size"] // 2),
    ]
    for arch, (path, data, _) in pair.items():
        info = sfxtool_info(h, path)
        for i, (what, where) in enumerate(rows):
            with row(f"{arch}, {what}"):
                at = where(info)
                check(at < info["table"]["offset"], f"byte {at} is not in the payload")
                bent = bytearray(data)
                bent[at] ^= 0xFF
                damaged = os.path.join(c.path, f"{arch} damaged {i}.exe")
                with open(damaged, "wb") as f:
                    f.write(bent)
                r = sfxtool(h, "verify", damaged)
                check(r.returncode == 1, f"sfxtool verify: exit code {r.returncode}, expected 1")
                rc, out = signer(h.work).verify(damaged)
                check(rc != 0, "osslsigncode verify still accepts the signature")
                if arch == h.arch:
                    expect_refused(c, damaged, DAMAGED)


@case("signed installer whose program stream lies in its certificate table: damaged-files box, "
      "exit code 1, nothing left; sfxtool verify exits 1")
def signed_program_in_certificate(h):
    c = CaseDir(h, "signed program in certificate")
    stub, program = h.stubs[h.arch]
    plain = os.path.join(c.path, "plain.exe")
    r = sfxtool(h, "pack", "--loader", stub, "--title", "Produit", "--no-startup-prompt",
                "-o", plain, program)
    check(r.returncode == 0, f"sfxtool pack: {r.stderr!r}")
    data = bytearray(signer(h.work).sign(plain, os.path.join(c.path, "signed.exe")))
    table_at = len(read_bytes(plain)) - 40
    program_offset, packed = struct.unpack_from("<ii", data, table_at + 16)
    stream = bytes(data[program_offset:program_offset + packed])
    # The certificate table grows by a copy of the stream and still ends the
    # file (the directory and the table's own length say so); the offset
    # table points the program there.
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    security = pe + 24 + (96 if magic == 0x10B else 112) + 4 * 8
    cert_at, cert_size = struct.unpack_from("<II", data, security)
    check(cert_at + cert_size == len(data), f"certificate table {cert_at}+{cert_size}")
    grown = stream + bytes(-len(stream) % 8)
    struct.pack_into("<I", data, security + 4, cert_size + len(grown))
    struct.pack_into("<I", data, cert_at, cert_size + len(grown))
    struct.pack_into("<i", data, table_at + 16, len(data))
    data += grown
    path = os.path.join(c.path, "program in certificate.exe")
    with open(path, "wb") as f:
        f.write(data)
    r = sfxtool(h, "verify", path)
    check(r.returncode == 1 and b"into bytes the signature does not cover" in r.stderr,
          f"sfxtool verify: exit code {r.returncode}: {r.stderr!r}")
    expect_refused(c, path, DAMAGED)


@case("signed installer whose length was not a multiple of 8: padded by signing, it runs")
def signed_padded(h):
    c = CaseDir(h, "signed padded")
    plain, table = c.installer("--length-mod8", "3", name="unpadded.exe")
    unsigned = read_bytes(plain)
    check(len(unsigned) % 8 == 3, f"fixture of {len(unsigned)} bytes")
    path = os.path.join(c.path, "signed.exe")
    data = signer(h.work).sign(plain, path)
    expect_signature_accepted(h, path)
    expect_signed_and_sound(h, path, data, unsigned)
    run = c.run(quoted_command(path))
    expect_boxes(run, [])
    expect_handover(c, table, c.tmp, path, b"")


# The identity of a branded installer: the values must be in Windows-1252,
# the ANSI code page that the helper reads them in.
BRAND = [("ProductName", "Mon Produit \u00e9t\u00e9"), ("CompanyName", "Mon \u00c9diteur"),
         ("FileVersion", "1.2.3.4"), ("ProductVersion", "5.6"), ("LegalCopyright", "\u00a9 2026")]


def expect_identity_read(h, c, path):
    """What Explorer's calls read of the branded installer `path` under Wine:
    the version information and the author's icon, large and small."""
    record = os.path.join(c.path, "identity.txt")
    run = h.launch(c.path, quoted_command(h.helper("e2e_identity.exe"), b" " + quoted_command(path)),
                   {"E2E_RECORD": win_path(record).encode()})
    check(run.exit_code == 0, f"identity helper: exit code {run.exit_code}")
    got = read_bytes(record).decode().splitlines()
    r, g, b = testicon.COLOUR
    colour = f"{r:02x}{g:02x}{b:02x}"
    values = dict(BRAND)
    order = ["ProductName", "ProductVersion", "FileVersion", "CompanyName", "LegalCopyright"]
    want = ["fixed 1.2.3.4 5.6.0.0", "translation 040904b0"]
    want += [f"string {k} {values[k].encode('cp1252').hex()}" for k in order]
    want += ["icons 1", f"large 32x32 {colour}", f"small 16x16 {colour}"]
    check(got == want, f"{os.path.basename(path)} as Windows reads it:\n  " + "\n  ".join(got) +
          "\nexpected:\n  " + "\n  ".join(want))


@case("signed branded installers (execution level, icon, version information): signed and sound, "
      "Windows reads their identity, they run")
def signed_branded(h):
    c = CaseDir(h, "signed branded")
    icon = os.path.join(c.path, "app.ico")
    with open(icon, "wb") as f:
        f.write(testicon.ico())
    brand = ["--execution-level", "requireAdministrator", "--icon", icon]
    for key, value in BRAND:
        brand += ["--version-info", f"{key}={value}"]
    for arch, (stub, program) in h.stubs.items():
        with row(arch):
            plain = os.path.join(c.path, f"{arch}.exe")
            r = sfxtool(h, "pack", "--loader", stub, "--title", "Produit marqu\u00e9",
                        "--no-startup-prompt", *brand, "-o", plain, program)
            check(r.returncode == 0, f"sfxtool pack ({arch}): {r.stderr!r}")
            path = os.path.join(c.path, f"{arch} signed.exe")
            data = signer(h.work).sign(plain, path)
            expect_signature_accepted(h, path)
            info = expect_signed_and_sound(h, path, data, read_bytes(plain))
            res = info["resources"]
            icons = [(i["width"], i["bit_count"], i["png"]) for i in res["icons"]]
            check((res["execution_level"], icons, res["version"]["strings"]) ==
                  ("requireAdministrator",
                   [(16, 4, False), (32, 32, False), (48, 8, False), (256, 32, True)], dict(BRAND)),
                  f"sfxtool info: {res}")
            expect_identity_read(h, c, path)
            if arch == h.arch:
                table = {"SetupDataOffset": info["table"]["setup_data_offset"],
                         "SecondaryDataOffset": info["table"]["secondary_data_offset"]}
                run = c.run(quoted_command(path, b" /x"))
                expect_boxes(run, [])
                expect_handover(c, table, c.tmp, path, b"/x")
