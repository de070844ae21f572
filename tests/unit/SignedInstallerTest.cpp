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
authoring::Bytes Installer(std::uint32_t padding,
                           std::int32_t secondaryDataOffset = -1) {
  auto spec = fixtures::SoundSpec();
  spec.loader = fixtures::PeLoaderBytes();
  if (secondaryDataOffset >= 0) spec.secondaryDataOffset = secondaryDataOffset;
  auto bytes = authoring::BuildInstaller(spec);
  const std::size_t extra = (8 - (bytes.size() + padding) % 8) % 8;
  spec.secondary.resize(spec.secondary.size() + extra, 0);
  return authoring::BuildInstaller(spec);
}

struct Outcome {
  std::vector<fake::Box> boxes;
  std::size_t started;
};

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
    ASSERT_EQ((file.size() - 1200) % 8, 0u);
    Outcome o = RunInstaller(file);
    EXPECT_TRUE(o.boxes.empty()) << padding << ": " << (o.boxes.empty() ? "" : o.boxes[0].text);
    EXPECT_EQ(o.started, 1u) << padding;
  }
}

TEST(SignedInstaller, TableBytesThatEndInZerosAreNotTakenForPadding) {
  // SecondaryDataOffset 0x00010A00 ends the table with a zero byte.
  for (std::uint32_t padding : {0u, 3u, 7u}) {
    auto file = Installer(padding, 0x00010A00);
    fixtures::AppendSignature(file, padding);
    Outcome o = RunInstaller(file);
    EXPECT_TRUE(o.boxes.empty()) << padding;
  }
}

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
         fixtures::SetSecurityDirectory(f, static_cast<std::uint32_t>(f.size()) - 1200, 5000);
       },
       false},
      {"directory ending before the end",
       [](authoring::Bytes& f) {
         fixtures::AppendSignature(f, 0);
         fixtures::SetSecurityDirectory(f, static_cast<std::uint32_t>(f.size()) - 1200, 1199);
       },
       false},
      {"directory inside the headers",
       [](authoring::Bytes& f) {
         fixtures::AppendSignature(f, 0);
         fixtures::SetSecurityDirectory(f, 0x10, static_cast<std::uint32_t>(f.size()) - 0x10);
       },
       false},
      {"directory wrapping around 32 bits",
       [](authoring::Bytes& f) {
         fixtures::AppendSignature(f, 0);
         fixtures::SetSecurityDirectory(f, 0xFFFFFF00u,
                                        static_cast<std::uint32_t>(f.size()) + 0x100);
       },
       false},
      {"eight bytes of padding",
       [](authoring::Bytes& f) { fixtures::AppendSignature(f, 8); }, false},
      {"non-zero padding",
       [](authoring::Bytes& f) {
         f.push_back(1);
         fixtures::AppendSignature(f, 0);
       },
       false},
      {"forged directory over a sound unsigned file",
       [](authoring::Bytes& f) {
         fixtures::SetSecurityDirectory(f, static_cast<std::uint32_t>(f.size()) - 40, 40);
       },
       false},
      {"directory naming an empty table",
       [](authoring::Bytes& f) {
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
    FakePlatform p;
    fixtures::Install(p, file);
    core::ByteFile f = core::ByteFileOpen(p, p.moduleFileName);
    auto t = core::ReadAndCheckPayload(f);
    core::ByteFileClose(f);
    return t;
  }();
  file[table.SetupDataOffset + 7] ^= 0x01;
  Outcome o = RunInstaller(file);
  ASSERT_EQ(o.boxes.size(), 1u);
  EXPECT_EQ(o.boxes[0].text, core::kDamagedFilesText);
}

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
