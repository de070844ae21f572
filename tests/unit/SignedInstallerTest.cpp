// Finding the payload of a signed installer: the certificate table at the
// end of the file, named by the PE header, with up to 7 zero bytes before it.
#include <gtest/gtest.h>

#include "core/ByteFile.h"
#include "core/ErrorReport.h"
#include "core/PayloadCheck.h"
#include "core/SetupLdr.h"
#include "support/Fixtures.h"

namespace {

using fake::FakePlatform;

// A sound installer on a PE loader, its length brought to `remainder`
// modulo 8 by secondary data, so signing it needs 8 - remainder bytes of
// padding.
authoring::Bytes Installer(std::uint32_t padding, std::int32_t secondaryDataOffset = -1) {
  // The spec is built twice: the first build only measures the length, then the secondary data
  // grows by extra zero bytes so that length plus padding is a multiple of 8. For example, a first
  // length of 1001 with padding 0 gives (8 - 1) % 8 = 7 extra bytes, for 1008; a length of 1005
  // with padding 3 gives 0.
  auto spec = fixtures::SoundSpec();
  spec.loader = fixtures::PeLoaderBytes();
  // A negative argument keeps the offset SoundSpec chose.
  if (secondaryDataOffset >= 0) spec.table.SecondaryDataOffset = secondaryDataOffset;
  auto bytes = authoring::BuildInstaller(spec);
  const std::size_t extra = (8 - (bytes.size() + padding) % 8) % 8;
  spec.secondary.resize(spec.secondary.size() + extra, 0);
  return authoring::BuildInstaller(spec);
}

// What a run left behind: the boxes the loader showed and how many processes it started.
struct Outcome {
  std::vector<fake::Box> boxes;
  std::size_t started;
};

// Each run gets a fresh fake. The exit code must be 0 exactly when something started and
// kExitFailed otherwise, and no handle may stay open, whichever way the run ended.
Outcome RunInstaller(const authoring::Bytes& file) {
  FakePlatform p;
  fixtures::Install(p, file);
  const int exitCode = core::LoaderMain(p);
  EXPECT_EQ(exitCode, p.started.empty() ? core::kExitFailed : 0);
  EXPECT_EQ(p.OpenHandleCount(), 0u);
  return {p.boxes, p.started.size()};
}

TEST(SignedInstaller, RunsWithEveryPaddingFromNoneToSeven) {
  for (std::uint32_t padding = 0; padding <= 7; ++padding) {
    auto file = Installer(padding);
    fixtures::AppendSignature(file, padding);
    // With the default 1200-byte certificate, what remains is the unsigned length plus the
    // padding, which Installer made a multiple of 8.
    ASSERT_EQ((file.size() - 1200) % 8, 0u);
    Outcome o = RunInstaller(file);
    // On failure, the message shows the padding and the first box's text.
    EXPECT_TRUE(o.boxes.empty()) << padding << ": " << (o.boxes.empty() ? "" : o.boxes[0].text);
    EXPECT_EQ(o.started, 1u) << padding;
  }
}

TEST(SignedInstaller, TableBytesThatEndInZerosAreNotTakenForPadding) {
  // SecondaryDataOffset 0x00010A00 ends the table with a zero byte.
  for (std::uint32_t padding : {0u, 3u, 7u}) {
    // Paddings 0, 3 and 7 cover no gap, a middle one and the largest one allowed.
    auto file = Installer(padding, 0x00010A00);
    fixtures::AppendSignature(file, padding);
    Outcome o = RunInstaller(file);
    EXPECT_TRUE(o.boxes.empty()) << padding;
  }
}

// Each case starts from Installer(0), whose length is already a multiple of 8. Unless the
// directory names a table ending exactly at the end of the file, with zero to seven zero bytes
// before it, the loader reads the payload table from the very end, and an appended certificate is
// then damage.
TEST(SignedInstaller, UnsignedAndForgedDirectoriesFollowTheOldRule) {
  const std::string damaged = core::kDamagedFilesText;
  struct Case {
    const char* name;
    std::function<void(authoring::Bytes&)> make;
    bool runs;
  };
  const Case cases[] = {
      {"no signature", [](authoring::Bytes&) {}, true},
      {"directory pointing past the end",
       [](authoring::Bytes& f) {
         fixtures::AppendSignature(f, 0);
         // 5000 bytes from the start of the 1200-byte certificate reach 3800 bytes past the end.
         fixtures::SetSecurityDirectory(f, static_cast<std::uint32_t>(f.size()) - 1200, 5000);
       },
       false},
      {"directory ending before the end",
       [](authoring::Bytes& f) {
         fixtures::AppendSignature(f, 0);
         // 1199 bytes stop one byte short of the end of the file.
         fixtures::SetSecurityDirectory(f, static_cast<std::uint32_t>(f.size()) - 1200, 1199);
       },
       false},
      {"directory inside the headers",
       [](authoring::Bytes& f) {
         fixtures::AppendSignature(f, 0);
         // The size makes the table end exactly at the end of the file, so only its start inside
         // the headers is wrong.
         fixtures::SetSecurityDirectory(f, 0x10, static_cast<std::uint32_t>(f.size()) - 0x10);
       },
       false},
      {"directory wrapping around 32 bits",
       [](authoring::Bytes& f) {
         fixtures::AppendSignature(f, 0);
         // 0xFFFFFF00 + (size + 0x100) comes to the file length only after wrapping past 2^32, so
         // offset plus size must be computed without that wrap.
         fixtures::SetSecurityDirectory(f, 0xFFFFFF00u,
                                        static_cast<std::uint32_t>(f.size()) + 0x100);
       },
       false},
      {"eight bytes of padding", [](authoring::Bytes& f) { fixtures::AppendSignature(f, 8); },
       false},
      {"non-zero padding",
       [](authoring::Bytes& f) {
         // A single byte of 1 stands between the payload table and the certificate, so the gap is
         // one byte but not zero.
         f.push_back(1);
         fixtures::AppendSignature(f, 0);
       },
       false},
      {"forged directory over a sound unsigned file",
       [](authoring::Bytes& f) {
         // On an unsigned file, the last 40 bytes are the payload table itself, which the
         // directory now calls a certificate.
         fixtures::SetSecurityDirectory(f, static_cast<std::uint32_t>(f.size()) - 40, 40);
       },
       false},
      {"directory naming an empty table",
       [](authoring::Bytes& f) {
         // A zero-size table at the end of the file is taken as no signature.
         fixtures::SetSecurityDirectory(f, static_cast<std::uint32_t>(f.size()), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = Installer(0);
    c.make(file);
    Outcome o = RunInstaller(file);
    if (c.runs) {
      EXPECT_TRUE(o.boxes.empty());
      EXPECT_EQ(o.started, 1u);
    } else {
      // A refused file shows exactly one box, the damaged-files text, and no other error.
      ASSERT_EQ(o.boxes.size(), 1u);
      EXPECT_EQ(o.boxes[0].text, damaged);
    }
  }
}

TEST(SignedInstaller, PayloadDamageIsStillFound) {
  auto file = Installer(5);
  fixtures::AppendSignature(file, 5);
  // The setup-data identifier's last byte: seven bytes before the first block.
  const core::TPayloadTable table = [&] {
    // The table is read through the same check the loader uses, on a fake holding the signed file,
    // so its offsets are the ones the loader sees.
    FakePlatform p;
    fixtures::Install(p, file);
    core::ByteFile f = core::ByteFileOpen(p, p.moduleFileName);
    auto t = core::ReadAndCheckPayload(f);
    core::ByteFileClose(f);
    return t;
  }();
  // Flipping one bit leaves the file length and the signature layout alone; the check must still
  // catch the change.
  file[table.SetupDataOffset + 7] ^= 0x01;
  Outcome o = RunInstaller(file);
  ASSERT_EQ(o.boxes.size(), 1u);
  EXPECT_EQ(o.boxes[0].text, core::kDamagedFilesText);
}

// The loader reads nothing from behind the offset table of a signed file:
// the signature does not cover the certificate table, so a region there
// could change after signing while the signature still holds.
TEST(SignedInstaller, RegionsMustEndBeforeTheOffsetTable) {
  // Decodes the kPayloadTableSize bytes at tableAt.
  auto tableOf = [](const authoring::Bytes& file, std::size_t tableAt) {
    std::uint8_t raw[core::kPayloadTableSize];
    std::copy(file.begin() + static_cast<std::ptrdiff_t>(tableAt),
              file.begin() + static_cast<std::ptrdiff_t>(tableAt) + core::kPayloadTableSize, raw);
    return core::DecodePayloadTable(raw);
  };
  // Region bytes copied into the certificate table (behind 8 bytes of its
  // own header), and the table's field pointed at them.
  constexpr std::uint32_t kCertificateSize = 8000;
  // The certificate is the last kCertificateSize bytes, since AppendSignature added it last.
  // Copying the region's own bytes keeps its checksums right, so only its position can make the
  // loader refuse it.
  auto intoCertificate = [&](authoring::Bytes& f, std::size_t tableAt, std::size_t field,
                             std::int32_t from, std::int32_t length) {
    const auto certificate = static_cast<std::uint32_t>(f.size()) - kCertificateSize;
    ASSERT_LE(static_cast<std::uint32_t>(length), kCertificateSize - 8);
    std::copy(f.begin() + from, f.begin() + from + length, f.begin() + certificate + 8);
    core::WriteLE32(&f[tableAt + field], certificate + 8);
  };
  struct Case {
    const char* name;
    std::function<void(authoring::Bytes&, std::size_t, const core::TPayloadTable&)> bend;
    bool runs;
  };
  const Case cases[] = {
      {"as signed", [](authoring::Bytes&, std::size_t, const core::TPayloadTable&) {}, true},
      {"program stream in the certificate table",
       [&](authoring::Bytes& f, std::size_t at, const core::TPayloadTable& t) {
         // Offset 16 in the table is ProgramOffset, as the field order in the Damaged function of
         // the tool-agreement test shows.
         intoCertificate(f, at, 16, t.ProgramOffset, t.ProgramPackedSize);
       },
       false},
      {"setup data in the certificate table",
       [&](authoring::Bytes& f, std::size_t at, const core::TPayloadTable& t) {
         // Offset 32 is SetupDataOffset; everything from there up to the table is moved.
         intoCertificate(f, at, 32, t.SetupDataOffset,
                         static_cast<std::int32_t>(at) - t.SetupDataOffset);
       },
       false},
      {"ProgramPackedSize reaching the table",
       [](authoring::Bytes& f, std::size_t at, const core::TPayloadTable& t) {
         // Offset 20 is ProgramPackedSize; this size makes the stream end exactly where the table
         // starts, which is still allowed.
         core::WriteLE32(&f[at + 20], static_cast<std::uint32_t>(at) - t.ProgramOffset);
       },
       true},
      {"ProgramPackedSize one byte into the table",
       [](authoring::Bytes& f, std::size_t at, const core::TPayloadTable& t) {
         // One byte more reaches into the table, which must be refused when the file is signed.
         core::WriteLE32(&f[at + 20], static_cast<std::uint32_t>(at) - t.ProgramOffset + 1);
       },
       false},
      {"SetupDataOffset beyond the end",
       [](authoring::Bytes& f, std::size_t at, const core::TPayloadTable&) {
         // A large positive offset, far past any file this test builds.
         core::WriteLE32(&f[at + 32], 0x7FFFFFF0);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = Installer(3);
    // The table's position is taken before signing, while it still lies at the end of the file.
    const std::size_t tableAt = file.size() - core::kPayloadTableSize;
    const core::TPayloadTable table = tableOf(file, tableAt);
    // Padding 3 fits Installer(3), so the certificate starts at a multiple of 8.
    fixtures::AppendSignature(file, 3, kCertificateSize);
    c.bend(file, tableAt, table);
    Outcome o = RunInstaller(file);
    EXPECT_EQ(o.started, c.runs ? 1u : 0u);
    if (!c.runs) {
      ASSERT_EQ(o.boxes.size(), 1u);
      EXPECT_EQ(o.boxes[0].text, core::kDamagedFilesText);
    }
  }
  // Unsigned, nothing lies behind the table: a stream that reaches into it
  // runs, as before.
  auto file = Installer(0);
  // Without a certificate, a packed size one byte into the table still runs, unlike the signed
  // case above.
  const std::size_t tableAt = file.size() - core::kPayloadTableSize;
  const core::TPayloadTable table = tableOf(file, tableAt);
  core::WriteLE32(&file[tableAt + 20],
                  static_cast<std::uint32_t>(tableAt) - table.ProgramOffset + 1);
  EXPECT_EQ(RunInstaller(file).started, 1u);
}

// End is the unsigned length, and the certificate starts after the 3 padding bytes, at
// unsignedLength + 3, with the size given to AppendSignature.
TEST(SignedInstaller, ReportsWhereThePayloadEnds) {
  auto file = Installer(3);
  const auto unsignedLength = static_cast<std::uint32_t>(file.size());
  fixtures::AppendSignature(file, 3, 640);
  FakePlatform p;
  fixtures::Install(p, file);
  core::ByteFile f = core::ByteFileOpen(p, p.moduleFileName);
  core::TPayloadEnd end;
  core::ReadAndCheckPayload(f, &end);
  core::ByteFileClose(f);
  EXPECT_TRUE(end.Signed);
  EXPECT_EQ(end.End, unsignedLength);
  EXPECT_EQ(end.CertificateOffset, unsignedLength + 3);
  EXPECT_EQ(end.CertificateSize, 640u);
}

}  // namespace
