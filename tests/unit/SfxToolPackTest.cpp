// sfxtool pack: round trips through verify and extract, the header it
// writes, the inputs it refuses, and that a failure leaves nothing behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "SfxToolHarness.h"
#include "authoring/Compress.h"
#include "core/Struct.h"
#include "support/Fixtures.h"
#include "tools/Examine.h"

namespace {

using namespace sfxtest;

// The payload table is the last kPayloadTableSize bytes of the installer; it is copied out and
// decoded.
core::TPayloadTable TableOf(const Bytes& installer) {
  std::uint8_t raw[core::kPayloadTableSize];
  std::memcpy(raw, installer.data() + installer.size() - core::kPayloadTableSize, sizeof raw);
  return core::DecodePayloadTable(raw);
}

// Examines quietly with inflateProgram set, so the examination also decompresses the program.
sfxtool::Examination Examined(const std::string& path) {
  sfxtool::ToolPlatform p;
  sfxtool::Console quiet;
  sfxtool::ExamineOptions o;
  o.inflateProgram = true;
  return sfxtool::Examine(p, path, o, quiet);
}

// One case: the program's size, extra pack options, the secondary data's size (0 for none) and,
// for each further block, whether it is deflated (--block) or stored (--stored-block).
struct RoundTrip {
  const char* name;
  std::size_t programSize;
  std::vector<std::string> extra;  // options besides loader, title, output
  std::size_t secondarySize;
  std::vector<bool> blocksDeflated;
};

class PackRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Packs the case's inputs and checks the layout through the payload table. It then verifies,
// extracts and compares every byte, and finally checks that the folder holds only inputs and
// outputs.
TEST_P(PackRoundTrip, VerifiesAndExtractsByteIdentical) {
  const RoundTrip& c = GetParam();
  TempDir dir;
  const Bytes loader = FakeLoader();
  const Bytes program = fixtures::ProgramBytes(c.programSize, 7);
  const Bytes secondary(c.secondarySize, 0xA5);
  WriteBytes(dir / "SetupLdr.exe", loader);
  WriteBytes(dir / "setup.exe", program);
  std::vector<std::string> args = {"pack",        "--loader", dir / "SetupLdr.exe", "--title",
                                   "Mon Produit", "-o",       dir / "inst.exe"};
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  if (c.secondarySize) {
    WriteBytes(dir / "secondary.bin", secondary);
    args.insert(args.end(), {"--secondary", dir / "secondary.bin"});
  }
  std::vector<Bytes> blocks;
  for (std::size_t i = 0; i < c.blocksDeflated.size(); ++i) {
    // Block i is 700 + 300 * i bytes made with seed i, so blocks differ in size and content: 700,
    // 1000 and 1300 bytes for three.
    blocks.push_back(fixtures::ProgramBytes(700 + 300 * i, static_cast<unsigned>(i)));
    const std::string path = dir / ("data" + std::to_string(i));
    WriteBytes(path, blocks.back());
    args.insert(args.end(), {c.blocksDeflated[i] ? "--block" : "--stored-block", path});
  }
  args.push_back(dir / "setup.exe");

  const Result packed = Tool(args);
  ASSERT_EQ(packed.code, 0) << packed.err;
  EXPECT_EQ(packed.err, "");

  const Bytes installer = ReadBytes(dir / "inst.exe");
  // FakeLoader's 1001 bytes are odd, so a size that is a multiple of 8 shows the padding was
  // added.
  EXPECT_EQ(installer.size() % 8, 0u);
  // TotalLength must equal the file's length.
  const core::TPayloadTable t = TableOf(installer);
  EXPECT_EQ(t.TotalLength, static_cast<std::int32_t>(installer.size()));
  EXPECT_TRUE(std::equal(loader.begin(), loader.end(), installer.begin()));
  // The secondary data as given, then only zero bytes up to the program.
  ASSERT_EQ(t.SecondaryDataOffset, static_cast<std::int32_t>(loader.size()));
  // The gap before the program holds the secondary data plus fewer than 8 padding bytes. With 123
  // bytes after the 1001-byte loader, the program starts between offsets 1124 and 1131.
  ASSERT_GE(t.ProgramOffset - t.SecondaryDataOffset, static_cast<std::int32_t>(c.secondarySize));
  ASSERT_LT(t.ProgramOffset - t.SecondaryDataOffset,
            static_cast<std::int32_t>(c.secondarySize + 8));
  EXPECT_TRUE(
      std::equal(secondary.begin(), secondary.end(), installer.begin() + t.SecondaryDataOffset));
  EXPECT_TRUE(std::all_of(
      installer.begin() + t.SecondaryDataOffset + static_cast<std::ptrdiff_t>(c.secondarySize),
      installer.begin() + t.ProgramOffset, [](std::uint8_t b) { return b == 0; }));

  const Result verified = Tool({"verify", dir / "inst.exe"});
  EXPECT_EQ(verified.code, 0) << verified.err;
  EXPECT_EQ(verified.err, "");  // not even a warning

  // block-000.bin is the header record, encoded from the title and five empty strings. The given
  // blocks follow as block-001.bin onward in the order given, so the folder holds one file more
  // than blocks were given.
  const Result extracted =
      Tool({"extract", dir / "inst.exe", "-o", dir / "out.exe", "--blocks", dir / "blocks"});
  ASSERT_EQ(extracted.code, 0) << extracted.err;
  EXPECT_EQ(ReadBytes(dir / "out.exe"), program);
  EXPECT_EQ(ReadBytes(dir / "blocks/block-000.bin"),
            authoring::EncodeHeaderRecord({"Mon Produit", "", "", "", "", ""}, {}, false));
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "blocks/block-%03zu.bin", i + 1);
    EXPECT_EQ(ReadBytes(dir / name), blocks[i]) << name;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path() / "blocks"), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(blocks.size() + 1));

  // Nothing but the inputs and the outputs: no temporary file is left.
  std::vector<std::string> expected = {"SetupLdr.exe", "blocks", "inst.exe", "out.exe",
                                       "setup.exe"};
  for (std::size_t i = 0; i < blocks.size(); ++i) expected.push_back("data" + std::to_string(i));
  if (c.secondarySize) expected.push_back("secondary.bin");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.Listing(), expected);
}

// The lambda names each instance after its case's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackRoundTrip,
    ::testing::Values(
        RoundTrip{"BlocksOfBothKinds", 200000, {}, 123, {true, false, true}},
        // More than one 64 KiB inflate chunk and more than one 1 MiB deflate slice.
        RoundTrip{"LargeProgramStoredHeader", 2500000, {"--store-header", "--level", "1"}, 0, {}},
        RoundTrip{"LevelZero", 5000, {"--level=0"}, 8, {false}},
        RoundTrip{"ZlibLevelSix", 300000, {"--zlib", "--level", "6"}, 0, {true}},
        RoundTrip{
            "LevelTwelveOnTwoThreads", 300000, {"--level", "12", "--threads", "2"}, 0, {true}},
        RoundTrip{"EmptyProgram", 0, {}, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same inputs and options give the same installer, whatever the number
// of threads and wherever it is written; a program of several pieces.
TEST(Pack, SameInputsGiveTheSameBytes) {
  // The program spans three pieces (two full ones plus 12345 bytes) and the block two (one full
  // piece plus 1 byte), so the work splits across threads.
  TempDir dir;
  WriteBytes(dir / "SetupLdr.exe", FakeLoader());
  WriteBytes(dir / "setup.exe", fixtures::ProgramBytes(2 * authoring::kPieceSize + 12345, 4));
  WriteBytes(dir / "data", fixtures::ProgramBytes(authoring::kPieceSize + 1, 5));
  fs::create_directories(dir.Path() / "elsewhere");
  std::vector<Bytes> installers;
  // Four runs, with 1 and 3 threads, each writing once in the folder and once in a subfolder.
  // Every installer must equal the first, so neither the thread count nor the output path may
  // reach the bytes.
  for (const char* threads : {"1", "3"}) {
    for (const std::string& out : {dir / "a.exe", dir / "elsewhere/b.exe"}) {
      const Result r = Tool({"pack", "--loader", dir / "SetupLdr.exe", "--level", "1", "--threads",
                             threads, "--block", dir / "data", "-o", out, dir / "setup.exe"});
      ASSERT_EQ(r.code, 0) << r.err;
      installers.push_back(ReadBytes(out));
    }
  }
  for (const auto& installer : installers) EXPECT_EQ(installer, installers[0]);
}

// The level is read from authoring::kDefaultLevel, so the help cannot drift from it.
TEST(Pack, TheHelpNamesTheDefaultLevel) {
  const Result r = Tool({"pack", "--help"});
  EXPECT_NE(r.out.find("(default " + std::to_string(authoring::kDefaultLevel) + ":"),
            std::string::npos);
}

TEST(Pack, HeaderStringsAreWindows1252AndRawStringsAreKept) {
  TempDir dir;
  WriteBytes(dir / "ldr", FakeLoader());
  WriteBytes(dir / "prog", fixtures::ProgramBytes(100));
  const std::string title = "Caf\xC3\xA9 \xE2\x82\xAC";  // "Caf\u00e9 \u20ac" in UTF-8
  ASSERT_EQ(Tool({"pack", "--loader", dir / "ldr", "--title", title, "--string2",
                  "\xC3\x89"
                  "diteur",
                  "--string6", "six", "-o", dir / "a.exe", dir / "prog"})
                .code,
            0);
  // By default the header strings are stored in Windows-1252, one byte per character. --string2
  // and --string6 fill the second and sixth of the header's strings.
  const auto a = Examined(dir / "a.exe");
  ASSERT_FALSE(a.fault) << a.fault->message;
  EXPECT_EQ(a.header->strings[0], "Caf\xE9 \x80");
  EXPECT_EQ(a.header->strings[1],
            "\xC9"
            "diteur");
  EXPECT_EQ(a.header->strings[5], "six");

  ASSERT_EQ(Tool({"pack", "--loader", dir / "ldr", "--raw-strings", "--title", title, "-o",
                  dir / "b.exe", dir / "prog"})
                .code,
            0);
  // With --raw-strings, the title's UTF-8 bytes are stored unchanged.
  EXPECT_EQ(Examined(dir / "b.exe").header->strings[0], title);

  // A character that Windows-1252 lacks is refused, not mangled.
  const Result r = Tool({"pack", "--loader", dir / "ldr", "--title", "\xE6\x97\xA5", "-o",
                         dir / "c.exe", dir / "prog"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("Windows-1252"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "c.exe"));
}

TEST(Pack, NoStartupPromptFollowsTheFlagsElseTheFixedPart) {
  TempDir dir;
  WriteBytes(dir / "ldr", FakeLoader());
  WriteBytes(dir / "prog", fixtures::ProgramBytes(100));
  // A 62-byte fixed part whose bytes run from 1 to 62, except byte 60.
  Bytes fixed(62);
  for (std::size_t i = 0; i < fixed.size(); ++i) fixed[i] = static_cast<std::uint8_t>(i + 1);
  fixed[60] = 0x17;  // NoStartupPrompt and other bits
  WriteBytes(dir / "fixed62", fixed);
  WriteBytes(dir / "fixed10", Bytes(10, 0xEE));

  struct Case {
    std::vector<std::string> options;
    bool expected;
  };
  // Without --fixed, or with a part too short to hold byte 60, the prompt setting defaults to off.
  // A 62-byte part takes it from bit 0 of byte 60, which 0x17 sets. The flags override either
  // default, and the header's fixed part is 62 bytes in every case, the 10-byte file included.
  const Case cases[] = {
      {{}, false},
      {{"--no-startup-prompt"}, true},
      {{"--fixed", dir / "fixed62"}, true},
      {{"--fixed", dir / "fixed62", "--startup-prompt"}, false},
      {{"--fixed", dir / "fixed10"}, false},
      {{"--fixed", dir / "fixed10", "--no-startup-prompt"}, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"pack", "--loader", dir / "ldr", "-o", dir / "i.exe"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(dir / "prog");
    const Result r = Tool(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto e = Examined(dir / "i.exe");
    ASSERT_TRUE(e.header);
    EXPECT_EQ(e.header->noStartupPrompt, c.expected) << ::testing::PrintToString(c.options);
    EXPECT_EQ(e.header->fixedLength, 62);
    // c.options[1] is the file named after --fixed, so this covers both fixed62 cases.
    if (c.options.size() >= 2 && c.options[1] == dir / "fixed62") {
      // Every other byte as given; only bit 0 of byte 60 follows the flags.
      for (int i = 0; i < 62; ++i) {
        if (i != 60) {
          EXPECT_EQ(e.header->fixed[i], fixed[i]) << i;
        }
      }
      // Bits 1 to 7 keep what 0x17 gave, 0x16 once bit 0 is masked off.
      EXPECT_EQ(e.header->fixed[60] & 0xFE, 0x16);
    }
  }
}

TEST(Pack, RefusesWhatTheFormatCannotHold) {
  TempDir dir;
  WriteBytes(dir / "ldr", FakeLoader());
  WriteBytes(dir / "prog", fixtures::ProgramBytes(100));
  WriteBytes(dir / "fixed63", Bytes(63, 1));
  // Sparse files: their sizes alone must be enough to refuse them.
  const std::uint64_t kLimit = 0x7FFFFFFF;
  {
    // The program ends one byte past the limit. The loader is 60 bytes under it, so with the 100
    // secondary bytes it passes the limit.
    std::ofstream(dir / "huge-prog");
    fs::resize_file(dir / "huge-prog", kLimit + 1);
    std::ofstream(dir / "big-loader");
    fs::resize_file(dir / "big-loader", kLimit - 60);
    WriteBytes(dir / "secondary", Bytes(100, 2));
  }
  // Taken before the cases and compared after each one: a refusal must leave the folder exactly as
  // it was.
  const auto before = dir.Listing();

  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  };
  // 4048 characters is the longest title accepted; the case below refuses one more.
  const std::string title4048(4048, 'T');
  std::vector<std::string> blocks1000;
  // Each pair adds a stored block; with the header block that makes 1001 blocks, one more than
  // extract handles.
  for (int i = 0; i < 1000; ++i)
    blocks1000.insert(blocks1000.end(), {"--stored-block", dir / "prog"});
  const Case cases[] = {
      {"1000 further blocks", blocks1000, "1001 setup-data blocks; sfxtool extracts at most 1000"},
      {"title of 4049", {"--title", title4048 + "T"}, "4048"},
      {"fixed part of 63", {"--fixed", dir / "fixed63"}, "62"},
      {"program past the limit", {"--title", "x"}, "larger than any installer"},
      {"loader and secondary past the limit",
       {"--secondary", dir / "secondary", "--loader", dir / "big-loader"},
       "2147483647"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"pack", "-o", dir / "out.exe"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // A case that names its own loader keeps it; the others get the small one.
    if (std::find(c.args.begin(), c.args.end(), "--loader") == c.args.end())
      args.insert(args.end(), {"--loader", dir / "ldr"});
    // Only this case swaps in the oversized program.
    args.push_back(std::string(c.name) == "program past the limit" ? dir / "huge-prog"
                                                                   : dir / "prog");
    const Result r = Tool(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(dir.Listing(), before);
  }

  // The longest title that keeps the question within 4096 characters.
  const Result ok = Tool(
      {"pack", "--loader", dir / "ldr", "--title", title4048, "-o", dir / "out.exe", dir / "prog"});
  EXPECT_EQ(ok.code, 0) << ok.err;
}

// Fails every write after the first `allowed` ones, as a full disk would.
class DiskFillsUp : public sfxtool::ToolPlatform {
 public:
  explicit DiskFillsUp(int allowed) : allowed_(allowed) {}
  bool WriteFile(platform::THandle file, const void* buffer, std::uint32_t count,
                 std::uint32_t& done) override {
    // Writes to kDiscard always pass and use up nothing. For any other handle the count is checked
    // before it is decremented, so allowed 1 lets the first write through and fails the second. A
    // failed write reports no bytes done, with ENOSPC as the error.
    if (file != kDiscard && allowed_-- <= 0) {
      done = 0;
      SetError(ENOSPC);
      return false;
    }
    return ToolPlatform::WriteFile(file, buffer, count, done);
  }

 private:
  int allowed_;
};

TEST(Pack, AFailureLeavesNothingBehindAndTheTargetUntouched) {
  TempDir dir;
  WriteBytes(dir / "ldr", FakeLoader());
  WriteBytes(dir / "prog", fixtures::ProgramBytes(300000));
  // An existing installer that a failed pack must leave untouched.
  WriteText(dir / "inst.exe", "the installer shipped yesterday");
  fs::create_directory(dir / "folder");
  const auto before = dir.Listing();

  // The failure comes at the first, second or third write. Each time, the listing and the old
  // installer must stay as they were, so whatever was partly written has been removed.
  for (int allowed : {0, 1, 2}) {
    DiskFillsUp p(allowed);
    const Result r =
        RunIn(p, {"pack", "--loader", dir / "ldr", "-o", dir / "inst.exe", dir / "prog"});
    EXPECT_EQ(r.code, 2) << allowed;
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_EQ(dir.Listing(), before);
    const Bytes kept = ReadBytes(dir / "inst.exe");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "the installer shipped yesterday");
  }

  // The rename fails: a folder stands where the installer should go.
  const Result onFolder =
      Tool({"pack", "--loader", dir / "ldr", "-o", dir / "folder", dir / "prog"});
  // A folder in the installer's place makes the final rename fail.
  EXPECT_EQ(onFolder.code, 2);
  EXPECT_NE(onFolder.err.find("cannot replace"), std::string::npos) << onFolder.err;
  EXPECT_EQ(dir.Listing(), before);
  // Nothing was written into the folder.
  EXPECT_TRUE(fs::is_empty(dir.Path() / "folder"));

  // An output folder that does not exist makes pack fail, and nothing is created.
  const Result noFolder =
      Tool({"pack", "--loader", dir / "ldr", "-o", dir / "missing/inst.exe", dir / "prog"});
  EXPECT_EQ(noFolder.code, 2);
  EXPECT_EQ(dir.Listing(), before);

  const Result noProgram =
      Tool({"pack", "--loader", dir / "ldr", "-o", dir / "new.exe", dir / "missing.exe"});
  // The message names the setup program's path and the system's reason.
  EXPECT_EQ(noProgram.code, 2);
  EXPECT_NE(noProgram.err.find("setup program '" + (dir / "missing.exe") + "'"), std::string::npos)
      << noProgram.err;
  EXPECT_NE(noProgram.err.find("File not found"), std::string::npos);
  EXPECT_EQ(dir.Listing(), before);
}

// Records each rename that puts an output in place and each folder flush,
// in order; can make the flushes fail.
class FlushWatch : public sfxtool::ToolPlatform {
 public:
  // The destination is recorded before the real move, so a failed move is recorded too.
  bool MoveReplacing(const char* from, const char* to) override {
    events.push_back(std::string("move ") + to);
    return ToolPlatform::MoveReplacing(from, to);
  }
  // Every flush is recorded; with flushFails set, the folder is not flushed and EIO is reported
  // instead.
  bool FlushFolder(const char* path) override {
    events.push_back(std::string("flush ") + path);
    if (!flushFails) return ToolPlatform::FlushFolder(path);
    SetError(EIO);
    return false;
  }
  std::vector<std::string> events;
  bool flushFails = false;
};

TEST(SfxToolFiles, EachOutputIsFlushedWithItsFolderAfterItsRename) {
  TempDir dir;
  WriteBytes(dir / "ldr", FakeLoader());
  WriteBytes(dir / "prog", fixtures::ProgramBytes(1000));
  fs::create_directory(dir / "out");
  const std::string folder = dir.Path().string();

  FlushWatch pack;
  ASSERT_EQ(RunIn(pack, {"pack", "--loader", dir / "ldr", "--stored-block", dir / "ldr", "-o",
                         dir / "inst.exe", dir / "prog"})
                .code,
            0);
  // Pack writes one file, so there is one rename followed by the flush of its folder.
  EXPECT_EQ(pack.events,
            (std::vector<std::string>{"move " + (dir / "inst.exe"), "flush " + folder}));

  FlushWatch extract;
  ASSERT_EQ(RunIn(extract,
                  {"extract", "-o", dir / "setup.exe", "--blocks", dir / "out", dir / "inst.exe"})
                .code,
            0);
  // Extract writes the program, then the header block and the one stored block. Each is renamed
  // into place and then its own folder is flushed, in that order.
  EXPECT_EQ(extract.events, (std::vector<std::string>{
                                "move " + (dir / "setup.exe"), "flush " + folder,
                                "move " + (dir / "out/block-000.bin"), "flush " + (dir / "out"),
                                "move " + (dir / "out/block-001.bin"), "flush " + (dir / "out")}));

  // A folder that cannot be flushed: the output is in place, but the
  // command fails and says so.
  FlushWatch failing;
  failing.flushFails = true;
  const Result r =
      RunIn(failing, {"pack", "--loader", dir / "ldr", "-o", dir / "again.exe", dir / "prog"});
  // A failed flush alone makes the command fail, although the installer is already in place.
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("cannot flush its folder '" + folder + "'"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dir / "again.exe"));
}

}  // namespace
