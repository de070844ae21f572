// A folder carried in the setup data: the name rules, the manifest, the
// hand-over line, and sfxtool's pack --folder, info, verify and extract
// --folder over sound, damaged and crafted installers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "SfxToolHarness.h"
#include "authoring/InstallerWriter.h"
#include "core/Exceptions.h"
#include "folder/FolderFormat.h"
#include "folder/FolderReader.h"
#include "folder/HandOver.h"
#include "support/AllocFaults.h"
#include "support/Fixtures.h"

namespace {

using namespace sfxtest;
using folder::Entry;
using folder::EntryKind;
using folder::Manifest;

TEST(FolderNames, Rules) {
  struct Case {
    const char* name;
    const char* fault;  // a word of the fault; null: accepted
  } const cases[] = {
      {"setup.exe", nullptr},
      {"data/sub/file.bin", nullptr},
      {"\xD0\x97\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xBA\xD0\xB8/x.txt", nullptr},
      {".hidden", nullptr},
      {"a..b", nullptr},
      {"console.txt", nullptr},
      {"COM10", nullptr},
      {"", "empty"},
      {"/etc/passwd", "root"},
      {"a//b", "empty component"},
      {"a/", "empty component"},
      {"..", "'..'"},
      {"a/../../x", "'..'"},
      {"./x", "'.'"},
      {"C:x", "drive"},
      {"file.txt:stream", "alternate stream"},
      {"a\\b", "use '/'"},
      {"a<b", "'<'"},
      {"q?", "'?'"},
      {"tab\there", "control"},
      {"dot.", "dot or a space"},
      {"space ", "dot or a space"},
      {"dir./x", "dot or a space"},
      {"CON", "device"},
      {"nul.txt", "device"},
      {"sub/Aux.tar.gz", "device"},
      {"com1", "device"},
      {"LPT9.log", "device"},
      {"COM\xC2\xB9", "device"},
      {"conin$", "device"},
      {"NUL .txt", "device"},
      {"\xC3\x28", "UTF-8"},
      {"\xC0\xAF", "UTF-8"},      // an overlong '/'
      {"\xED\xA0\x80", "UTF-8"},  // a surrogate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fault = folder::NameFault(c.name);
    if (!c.fault) {
      EXPECT_FALSE(fault) << *fault;
    } else {
      ASSERT_TRUE(fault);
      EXPECT_NE(fault->find(c.fault), std::string::npos) << *fault;
    }
  }
  EXPECT_TRUE(folder::NameFault(std::string(1025, 'a')));
}

Entry File(const std::string& name, std::uint64_t size = 0) {
  Entry e;
  e.name = name;
  e.size = size;
  return e;
}
Entry Dir(const std::string& name) {
  Entry e;
  e.kind = EntryKind::kFolder;
  e.name = name;
  return e;
}

TEST(FolderNames, TwoNamesWindowsTakesForOne) {
  struct Case {
    std::vector<Entry> entries;
    const char* fault;
  } const cases[] = {
      {{File("a.txt"), File("b.txt")}, nullptr},
      {{File("a.txt"), File("A.TXT")}, "Windows takes it"},
      {{File("\xC3\xA9t\xC3\xA9"), File("\xC3\x89T\xC3\x89")},
       "Windows takes it"},                                        // e-acute words, lower and upper
      {{File("\xD0\xB6"), File("\xD0\x96")}, "Windows takes it"},  // Cyrillic zhe, lower and upper
      {{File("\xC5\x82"), File("\xC5\x81")},
       "Windows takes it"},  // Polish l-stroke, lower and upper
      {{File("\xC3\xBF"), File("\xC5\xB8")}, "Windows takes it"},  // y-diaeresis, lower and upper
      {{Dir("d"), File("d/x"), Dir("D")}, "Windows takes it"},
      {{File("d"), File("d/x")}, "not listed before"},
      {{File("d/x")}, "not listed before"},
      {{Dir("d"), File("D/x")}, nullptr},
      {{File("ok"), File("../up")}, "entry 2"},
  };
  for (const Case& c : cases) {
    Manifest m;
    m.entries = c.entries;
    const auto fault = folder::CheckManifest(m);
    SCOPED_TRACE(c.entries.back().name);
    if (!c.fault) {
      EXPECT_FALSE(fault) << *fault;
    } else {
      ASSERT_TRUE(fault);
      EXPECT_NE(fault->find(c.fault), std::string::npos) << *fault;
    }
  }
}

Manifest Sample() {
  Manifest m;
  m.command = "msiexec /i product.msi /qn";
  m.entries = {Dir("sub"), File("product.msi", 5), File("sub/empty"), File("sub/x", 3)};
  m.entries[1].adler = 0x12345678;
  m.dataSize = 8;
  return m;
}

TEST(FolderManifest, RoundTripsAndRefusesEveryCut) {
  const auto bytes = folder::EncodeManifest(Sample());
  Manifest back;
  ASSERT_FALSE(folder::DecodeManifest(bytes.data(), bytes.size(), back));
  EXPECT_EQ(back.command, Sample().command);
  ASSERT_EQ(back.entries.size(), 4u);
  EXPECT_EQ(back.entries[1].adler, 0x12345678u);
  EXPECT_EQ(back.entries[3].size, 3u);
  for (std::size_t n = 0; n < bytes.size(); ++n)
    EXPECT_TRUE(folder::DecodeManifest(bytes.data(), n, back)) << n;
  auto longer = bytes;
  longer.push_back(0);
  EXPECT_TRUE(folder::DecodeManifest(longer.data(), longer.size(), back));
  // A data size that is not the sum, a count beyond the bytes, a kind
  // that is none.
  auto wrongSum = bytes;
  wrongSum[8 + 4 + 4 + Sample().command.size() + 4] ^= 1;
  EXPECT_TRUE(folder::DecodeManifest(wrongSum.data(), wrongSum.size(), back));
  auto manyEntries = bytes;
  manyEntries[8 + 4 + 4 + Sample().command.size() + 3] = 0x7F;
  EXPECT_TRUE(folder::DecodeManifest(manyEntries.data(), manyEntries.size(), back));
  auto badKind = bytes;
  badKind[8 + 4 + 4 + Sample().command.size() + 4 + 8] = 2;
  EXPECT_TRUE(folder::DecodeManifest(badKind.data(), badKind.size(), back));
}

// A count that the bytes can hold, of entries whose names cannot be
// written: refused at the first name before any entry is kept (each would
// take ten times its 5 bytes), and damage still reported before a name.
TEST(FolderManifest, NamesAreJudgedBeforeEntriesTakeMemory) {
  Manifest m;
  m.command = "x";
  m.entries.assign(200000, Dir(""));
  const auto bytes = folder::EncodeManifest(m);
  Manifest back;
  bool badName = false;
  std::optional<std::string> fault;
  {
    allocfaults::Scope counting(0);
    fault = folder::DecodeManifest(bytes.data(), bytes.size(), back, &badName);
  }
  EXPECT_EQ(fault, "entry 1: an empty name");
  EXPECT_TRUE(badName);
  EXPECT_LT(allocfaults::Largest(), bytes.size());

  m.entries = {Dir("sub"), Dir("sub/nul.txt")};
  auto named = folder::EncodeManifest(m);
  EXPECT_EQ(folder::DecodeManifest(named.data(), named.size(), back, &badName),
            "entry 2: 'sub/nul.txt': 'nul.txt' is a device name");
  EXPECT_TRUE(badName);
  named.push_back(0);
  EXPECT_EQ(folder::DecodeManifest(named.data(), named.size(), back, &badName),
            "the folder's manifest has 1 bytes too many");
  EXPECT_FALSE(badName);
}

// A manifest block whose header claims far more than its packed bytes can
// yield is damaged before anything is allocated for it.
TEST(FolderManifest, ABlockClaimingMoreThanItsBytesYieldIsRefusedUnread) {
  Manifest m;
  m.command = "x";
  authoring::BlockSpec block = authoring::PackedBlock(folder::EncodeManifest(m), true);
  block.unpackedSize = static_cast<std::int32_t>(folder::kMaxManifestSize);
  const Bytes bytes = authoring::EncodeBlock(block);
  ASSERT_LT(bytes.size() * 1032, folder::kMaxManifestSize);
  fixtures::OpenedFile file(bytes);
  {
    allocfaults::Scope counting(0);
    EXPECT_THROW(folder::ReadManifest(file.f, 0, static_cast<std::int64_t>(bytes.size()), m),
                 core::EZlibDataError);
  }
  EXPECT_LT(allocfaults::Largest(), std::size_t{1} << 20);
}

TEST(FolderHandOver, ReadsTheLoadersLine) {
  struct Case {
    const char16_t* line;
    bool ok;
    const char16_t* installer;
    std::int32_t setup, secondary;
    const char16_t* tail;
  } const cases[] = {
      {u"C:\\T\\LDQ1.tmp /SL C:\\inst.exe 1062397 68096 /SP- /x", true, u"C:\\inst.exe", 1062397,
       68096, u"/SP- /x"},
      {u"\"C:\\a b\\LDQ1.tmp\" /SL \"D:\\Mes fichiers\\inst.exe\" 10 -5 ", true,
       u"D:\\Mes fichiers\\inst.exe", 10, -5, u""},
      {u"p /SL i 1 2  two  spaces ", true, u"i", 1, 2, u" two  spaces "},
      {u"p /SL i 1 2", true, u"i", 1, 2, u""},
      {u"p /SP- i 1 2 ", false, nullptr, 0, 0, nullptr},
      {u"p /SL \"i 1 2 ", false, nullptr, 0, 0, nullptr},
      {u"p /SL i 1x 2 ", false, nullptr, 0, 0, nullptr},
      {u"p /SL i 1 2147483648 ", false, nullptr, 0, 0, nullptr},
      {u"p", false, nullptr, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    folder::HandOver h;
    ASSERT_EQ(folder::ParseHandOver(c.line, h), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(h.installer, c.installer);
    EXPECT_EQ(h.setupDataOffset, c.setup);
    EXPECT_EQ(h.secondaryDataOffset, c.secondary);
    EXPECT_EQ(h.tail, c.tail);
  }
}

// A loader stand-in with the generic setup program's stand-in beside it.
struct FolderBench {
  TempDir dir;
  FolderBench() {
    WriteBytes(dir / "SetupLdr.exe", FakeLoader());
    WriteBytes(dir / "SetupFolder.exe", fixtures::ProgramBytes(3000, 3));
    fs::create_directories(dir.Path() / "in" / "sub" / "deeper");
    fs::create_directories(dir.Path() / "in" / "empty folder");
    WriteText(dir / "in/setup.cmd", "@echo off\r\n");
    WriteBytes(dir / "in/sub/deeper/big.bin", fixtures::ProgramBytes(17 << 20, 5));
    WriteBytes(dir / "in/sub/empty.txt", {});
    WriteText(dir / "in/\xC3\xA9t\xC3\xA9.txt", "summer");
  }
  Result Pack(const std::string& folderName = "in") {
    return Tool({"pack", "--loader", dir / "SetupLdr.exe", "--folder", dir / folderName, "--run",
                 "setup.cmd /q", "-o", dir / "inst.exe", "--level", "1"});
  }
};

TEST(FolderPack, PacksListsVerifiesAndExtractsTheSameFiles) {
  FolderBench b;
  const Result packed = b.Pack();
  ASSERT_EQ(packed.code, 0) << packed.err;

  const Result info = Tool({"info", b.dir / "inst.exe"});
  ASSERT_EQ(info.code, 0) << info.err;
  EXPECT_NE(info.out.find("command: setup.cmd /q"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("17825792  sub/deeper/big.bin"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("empty folder/"), std::string::npos) << info.out;

  const auto json = nlohmann::json::parse(Tool({"info", "--json", b.dir / "inst.exe"}).out);
  EXPECT_EQ(json["folder"]["command"], "setup.cmd /q");
  EXPECT_EQ(json["folder"]["data_blocks"], 2);  // 17 MiB and some bytes
  std::vector<std::string> names;
  for (const auto& e : json["folder"]["entries"]) names.push_back(e["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"empty folder", "setup.cmd", "sub", "sub/deeper",
                                             "sub/deeper/big.bin", "sub/empty.txt",
                                             "\xC3\xA9t\xC3\xA9.txt"}));

  const Result verified = Tool({"verify", b.dir / "inst.exe"});
  EXPECT_EQ(verified.code, 0) << verified.err;
  EXPECT_NE(verified.out.find("folder of 4 files"), std::string::npos) << verified.out;

  const Result extracted = Tool({"extract", "--folder", b.dir / "out", b.dir / "inst.exe"});
  ASSERT_EQ(extracted.code, 0) << extracted.err;
  for (const char* name :
       {"setup.cmd", "sub/deeper/big.bin", "sub/empty.txt", "\xC3\xA9t\xC3\xA9.txt"})
    EXPECT_EQ(ReadBytes(b.dir / (std::string("out/") + name)),
              ReadBytes(b.dir / (std::string("in/") + name)))
        << name;
  EXPECT_TRUE(fs::is_directory(b.dir.Path() / "out" / "empty folder"));
}

TEST(FolderPack, RefusesWhatCannotBeWritten) {
  FolderBench b;
  fs::create_directories(b.dir.Path() / "bad");
  WriteText(b.dir / "bad/AUX.txt", "x");
  const Result refused = b.Pack("bad");
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.err.find("device name"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(b.dir.Path() / "inst.exe"));

  const Result noRun = Tool({"pack", "--loader", b.dir / "SetupLdr.exe", "--folder", b.dir / "in",
                             "-o", b.dir / "inst.exe"});
  EXPECT_EQ(noRun.code, 2);
  EXPECT_NE(noRun.err.find("--run"), std::string::npos) << noRun.err;
  fs::remove(b.dir.Path() / "SetupFolder.exe");
  const Result noProgram = b.Pack();
  EXPECT_EQ(noProgram.code, 2);
  EXPECT_NE(noProgram.err.find("SetupFolder.exe"), std::string::npos) << noProgram.err;
}

// Damage anywhere in the folder's blocks: verify and extract say damaged
// and write nothing.
TEST(FolderPack, DamagedInstallersAreRefused) {
  FolderBench b;
  ASSERT_EQ(b.Pack().code, 0);
  const Bytes sound = ReadBytes(b.dir / "inst.exe");
  const std::size_t setupData = sound.size() - 40 - 1;
  for (std::size_t at : {setupData - 100, setupData - 1000000, setupData - 5000000}) {
    Bytes bent = sound;
    bent[at] ^= 0x20;
    WriteBytes(b.dir / "bent.exe", bent);
    const Result v = Tool({"verify", b.dir / "bent.exe"});
    EXPECT_EQ(v.code, 1) << at << v.err;
    const Result x = Tool({"extract", "--folder", b.dir / "out", b.dir / "bent.exe"});
    EXPECT_EQ(x.code, 1) << x.err;
    EXPECT_FALSE(fs::exists(b.dir.Path() / "out"));
  }
}

// An installer whose manifest names a file outside the folder, as no pack
// would write it.
TEST(FolderPack, CraftedNamesAreRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  for (const char* name : {"../escaped.txt", "sub/../../escaped.txt", "C:/escaped.txt", "x:y"}) {
    Manifest m;
    m.command = "x";
    m.entries = {File("fine.txt", 2), File(name, 2)};
    const Bytes data = {'o', 'k', 'n', 'o'};
    m.entries[0].adler = authoring::Adler32(data.data(), 2);
    m.entries[1].adler = authoring::Adler32(data.data() + 2, 2);
    m.dataSize = 4;
    authoring::InstallerSpec spec;
    spec.loader = FakeLoader();
    spec.program = fixtures::ProgramBytes(500, 1);
    spec.blocks.push_back(authoring::PackedBlock(
        authoring::EncodeHeaderRecord({"T", "", "", "", "", ""}, {}, true), true));
    spec.blocks.push_back(authoring::PackedBlock(folder::EncodeManifest(m), true));
    spec.blocks.push_back(authoring::PackedBlock(data, true));
    WriteBytes(dir / "crafted.exe", authoring::BuildInstaller(spec));
    const Result x = Tool({"extract", "--folder", dir / "out/in", dir / "crafted.exe"});
    EXPECT_EQ(x.code, 1) << name;
    EXPECT_NE(x.err.find("entry 2"), std::string::npos) << x.err;
    EXPECT_EQ(dir.Listing(), (std::vector<std::string>{"crafted.exe"})) << name;
  }
}

}  // namespace
