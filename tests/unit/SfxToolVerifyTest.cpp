// sfxtool verify, extract and info on damaged and odd installers: each kind
// of damage is found, named with its place, and ends with the right code.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "SfxToolHarness.h"
#include "core/Struct.h"
#include "support/Fixtures.h"

namespace {

using namespace sfxtest;
using authoring::BlockSpec;
using authoring::InstallerSpec;

// A sound installer: the fixture's header block and deflated block, then a
// stored block; a program of more than one inflate chunk.
InstallerSpec Spec() {
  // The argument gives the setup program 70000 bytes; the ProgramSize cases below are set one
  // under (69999) and one over (70001) that length.
  InstallerSpec spec = fixtures::SoundSpec(70000);
  BlockSpec stored;
  // Sixty-four bytes, so the last data byte of this stored block sits at its start plus 16 header
  // bytes plus 63, the byte the "stored block data" case flips.
  stored.data = Bytes(64, 0x33);
  stored.deflate = false;
  spec.blocks.push_back(stored);
  return spec;
}

// One built installer, with the builder's layout and the start of each setup-data block, so a case
// can aim a flipped byte at a known field.
struct Built {
  Bytes bytes;
  authoring::InstallerLayout layout;
  std::int64_t header = 0, block1 = 0, block2 = 0;  // block offsets
  // The table is counted back from the end of the file, so this still finds it after a case
  // inserts bytes in front of it.
  std::size_t TableAt() const { return bytes.size() - core::kPayloadTableSize; }
};

Built Build(const InstallerSpec& spec) {
  Built b;
  b.bytes = authoring::BuildInstaller(spec, &b.layout);
  // The header block begins 8 bytes past SetupDataOffset, right after the setup-data identifier,
  // whose last byte is at SetupDataOffset + 7.
  b.header = b.layout.SetupDataOffset + 8;
  // Each later block starts where the one before ends; lengths come from encoding the same
  // BlockSpec again, so they match only as long as EncodeBlock gives the bytes BuildInstaller
  // wrote.
  b.block1 = b.header + static_cast<std::int64_t>(authoring::EncodeBlock(spec.blocks[0]).size());
  // blocks[0] is the header block, so block1 is spec.blocks[1] and block2 is spec.blocks[2]; with
  // a single block, block2 stays 0.
  if (spec.blocks.size() > 1)
    b.block2 = b.block1 + static_cast<std::int64_t>(authoring::EncodeBlock(spec.blocks[1]).size());
  return b;
}

// XOR with the mask, by default the lowest bit, so flipping the same byte twice gives back the
// original; the signed test relies on this to undo its damage.
void Flip(Bytes& b, std::int64_t at, std::uint8_t mask = 0x01) {
  b[static_cast<std::size_t>(at)] ^= mask;
}

// A case damages either the spec before building or the bytes after it, with the `none` lambda for
// the other side, and gives the expected exit code and a piece of the message.
struct Damage {
  const char* name;
  std::function<void(InstallerSpec&)> bendSpec;
  std::function<void(Built&)> bendBytes;
  int code;
  std::string message;  // a part of the message that names the fault
};

// The wording the tool uses for a place, so the expected messages match its output exactly.
std::string At(std::int64_t offset) { return "at offset " + std::to_string(offset); }

TEST(Verify, FindsEachKindOfDamageAndNamesIt) {
  // Expected messages take their offsets from this unbent build; each case's bend leaves the
  // regions before its fault where they were, so those offsets still hold for the bent file.
  const Built sound = Build(Spec());
  const std::int64_t programAt = sound.layout.ProgramOffset;
  const std::int64_t packed = sound.layout.ProgramPackedSize;
  // A generic lambda, so one `none` fits both the spec and the bytes function types.
  auto none = [](auto&) {};

  // Flipping byte 0 and byte 11 of the table shows that the identifier check covers its whole
  // width, not just its first byte.
  const std::vector<Damage> cases = {
      {"TableId first byte", none, [](Built& b) { Flip(b.bytes, b.TableAt()); }, 1,
       "table identifier does not match"},
      {"TableId last byte", none, [](Built& b) { Flip(b.bytes, b.TableAt() + 11); }, 1,
       "table identifier does not match"},
      {"TotalLength one more",
       [&](InstallerSpec& s) { s.table.TotalLength = sound.layout.TotalLength + 1; }, none, 1,
       "TotalLength in the offset table is " + std::to_string(sound.layout.TotalLength + 1)},
      {"SetupDataId last byte", none, [](Built& b) { Flip(b.bytes, b.layout.SetupDataOffset + 7); },
       1, "setup-data identifier " + At(sound.layout.SetupDataOffset) + " does not match"},
      {"SetupDataOffset past the end", [](InstallerSpec& s) { s.table.SetupDataOffset = 1 << 30; },
       none, 1, "leaves no room"},
      {"SetupDataOffset negative", [](InstallerSpec& s) { s.table.SetupDataOffset = -8; }, none, 1,
       "negative"},
      {"header block PackedSize", none, [](Built& b) { Flip(b.bytes, b.header + 4); }, 1,
       "the header block " + At(sound.header) + ": its header checksum does not match"},
      // Stream damage in the Adler-32 trailers: found for certain, by zlib itself.
      {"header block data", none, [](Built& b) { Flip(b.bytes, b.block1 - 1); }, 1,
       "the header block " + At(sound.header) + ": its data are corrupt"},
      {"block header", none, [](Built& b) { Flip(b.bytes, b.block1 + 12); }, 1,
       "block 1 " + At(sound.block1) + ": its header checksum"},
      {"deflated block data", none, [](Built& b) { Flip(b.bytes, b.block2 - 1); }, 1,
       "block 1 " + At(sound.block1) + ": its data are corrupt"},
      {"stored block data", none, [](Built& b) { Flip(b.bytes, b.block2 + 16 + 63); }, 1,
       "block 2 " + At(sound.block2) + ": its data are corrupt"},
      {"block runs into the table",
       [](InstallerSpec& s) { s.blocks[2].packedSize = -1, s.blocks[2].unpackedSize = 100; }, none,
       1, "block 2 " + At(sound.block2) + " runs 36 bytes into the offset table"},
      {"block claims more than deflate gives",
       [](InstallerSpec& s) { s.blocks[1].unpackedSize = 100000000; }, none, 1,
       "100000000 unpacked bytes cannot come from"},
      {"slack before the table", none,
       [](Built& b) {
         // Five stray bytes between the last block and the table.
         b.bytes.insert(b.bytes.begin() + static_cast<std::ptrdiff_t>(b.TableAt()), 5, 0);
         // After five zero bytes go in ahead of the table, the 32-bit field 12 bytes into it is
         // rewritten to the new file length, so the only fault left is the stray bytes, which are
         // read as a block whose 16-byte header cannot fit.
         core::WriteLE32(b.bytes.data() + b.TableAt() + 12,
                         static_cast<std::uint32_t>(b.bytes.size()));
       },
       1, "its 16-byte header does not fit before the offset table"},
      {"program stream", none, [&](Built& b) { Flip(b.bytes, programAt + packed - 1); }, 1,
       "the program stream " + At(programAt)},
      {"ProgramSize one less", [](InstallerSpec& s) { s.table.ProgramSize = 69999; }, none, 1,
       "inflates to more than ProgramSize (69999 bytes)"},
      {"ProgramSize one more and another Adler-32",
       [](InstallerSpec& s) { s.table.ProgramSize = 70001, s.table.ProgramAdler = 0x12345678; },
       none, 1,
       "inflates to 70000 bytes, fewer than ProgramSize (70001), and the setup program's "
       "Adler-32 is"},
      {"ProgramSize negative", [](InstallerSpec& s) { s.table.ProgramSize = -2; }, none, 1,
       "ProgramSize is -2: not a size"},
      {"ProgramAdler", [](InstallerSpec& s) { s.table.ProgramAdler = 0x12345678; }, none, 1,
       "but ProgramAdler is 0x12345678"},
      {"ProgramPackedSize short",
       [&](InstallerSpec& s) { s.table.ProgramPackedSize = packed - 10; }, none, 1,
       "cut short by its packed size"},
      {"ProgramPackedSize past the end",
       [](InstallerSpec& s) { s.table.ProgramPackedSize = 1 << 30; }, none, 1,
       "runs past the end of the file"},
      {"truncated", none, [](Built& b) { b.bytes.resize(b.bytes.size() - 100); }, 1,
       "are not an offset table"},
      {"trailing bytes",
       [](InstallerSpec& s) {
         // Three bytes after the table; the message places the table's end at the unbent
         // TotalLength, since trailing bytes do not move it.
         s.trailing = {1, 2, 3};
       },
       none, 1, "3 bytes follow the offset table that ends " + At(sound.layout.TotalLength)},
      {"shorter than a table", none, [](Built& b) { b.bytes.resize(39); }, 1,
       "39 bytes long, shorter than the 40-byte offset table"},
      {"title too long for the question",
       [](InstallerSpec& s) {
         // The third argument is false here, so the start-up question is asked and a title this
         // long makes it pass 4096 characters, an error; the warnings test passes true with a
         // longer title, and that is only a warning.
         s.blocks[0].data =
             authoring::EncodeHeaderRecord({std::string(4049, 'T'), "", "", "", "", ""}, {}, false);
       },
       none, 1, "the start-up question would pass 4096 characters"},
  };

  // Each case starts from a fresh Spec(), so no bend carries into the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerSpec spec = Spec();
    c.bendSpec(spec);
    Built b = Build(spec);
    c.bendBytes(b);
    TempDir dir;
    WriteBytes(dir / "inst.exe", b.bytes);

    // Damage means exit code 1, nothing on stdout, and a stderr line naming the file, the word
    // "damaged", and the fault.
    const Result verified = Tool({"verify", dir / "inst.exe"});
    EXPECT_EQ(verified.code, c.code);
    EXPECT_EQ(verified.out, "");
    EXPECT_NE(verified.err.find(dir / "inst.exe" + ": damaged: "), std::string::npos)
        << verified.err;
    EXPECT_NE(verified.err.find(c.message), std::string::npos) << verified.err;

    // extract refuses the same way and writes nothing.
    const Result extracted =
        Tool({"extract", dir / "inst.exe", "-o", dir / "setup.exe", "--blocks", dir / "blocks"});
    // extract must check the whole installer before it writes anything, so it fails with the same
    // code and message as verify.
    EXPECT_EQ(extracted.code, c.code);
    EXPECT_NE(extracted.err.find(c.message), std::string::npos) << extracted.err;
    EXPECT_FALSE(fs::exists(dir / "setup.exe"));
    // The listing also shows that the --blocks folder was never created.
    EXPECT_EQ(dir.Listing(), std::vector<std::string>{"inst.exe"});
  }
}

// Faults the loader does not act on: verify still exits 0 and reports the file as sound on stdout,
// but writes a warning to stderr.
TEST(Verify, LayoutFaultsThatTheLoaderIgnoresAreWarnings) {
  struct Case {
    const char* name;
    std::function<void(InstallerSpec&)> bend;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"loader without MZ", [](InstallerSpec& s) { s.loader[0] = 'X'; },
       "does not begin with 'MZ'"},
      {"ProgramSize -1", [](InstallerSpec& s) { s.table.ProgramSize = -1; },
       "ProgramSize is -1: the loader puts no limit"},
      // The loader runs it: nothing unwritten is read, and the checksum holds.
      {"ProgramSize one more", [](InstallerSpec& s) { s.table.ProgramSize = 70001; },
       "inflates to 70000 bytes, fewer than ProgramSize (70001); its Adler-32 matches "
       "ProgramAdler, so the loader runs it"},
      {"secondary data after the program",
       [](InstallerSpec& s) {
         // Puts the secondary data one byte later than the loader and the secondary data laid end
         // to end would place it, which the tool reports as starting after the program stream.
         s.table.SecondaryDataOffset =
             static_cast<std::int32_t>(s.loader.size() + s.secondary.size() + 1);
       },
       "begin after the program stream"},
      {"gap after the program stream",
       [](InstallerSpec& s) {
         // ProgramPackedSize is set to the true stream length before four zero bytes are appended,
         // so the stream is read correctly and the four bytes are left as a gap before the next
         // region.
         Bytes stream = authoring::ZlibCompress(s.program);
         s.table.ProgramPackedSize = static_cast<std::int32_t>(stream.size());
         stream.insert(stream.end(), 4, 0);
         s.programStream = stream;
       },
       "the regions are not back to back"},
      {"packed size past the stream",
       [](InstallerSpec& s) {
         // Here ProgramPackedSize is left as the builder sets it while the stream carries four
         // extra bytes, so the tool can only warn that the packed size may not be the exact
         // length.
         Bytes stream = authoring::ZlibCompress(s.program);
         stream.insert(stream.end(), 4, 0);
         s.programStream = stream;
       },
       "may not be the stream's exact length"},
      {"short fixed part",
       [](InstallerSpec& s) {
         // A 61-byte fixed part, one byte shorter than the 62 that the JSON test below reads from
         // a normal header record.
         s.blocks[0].data = authoring::EncodeEntryRecord({"T", "", "", "", "", ""}, Bytes(61, 0));
       },
       "fixed part is 61 bytes"},
      {"long title, never asked",
       [](InstallerSpec& s) {
         // With the third argument true the question is never asked, so even a 5000-character
         // title only draws a warning about what would happen if it were.
         s.blocks[0].data =
             authoring::EncodeHeaderRecord({std::string(5000, 'T'), "", "", "", "", ""}, {}, true);
       },
       "if it were asked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerSpec spec = Spec();
    c.bend(spec);
    TempDir dir;
    // This test needs no byte-level damage, so the installer is written straight from the bent
    // spec.
    WriteBytes(dir / "inst.exe", authoring::BuildInstaller(spec));
    const Result r = Tool({"verify", dir / "inst.exe"});
    EXPECT_EQ(r.code, 0);
    // A warning must not turn the verdict: stdout still says the file is sound.
    EXPECT_NE(r.out.find(": sound"), std::string::npos);
    EXPECT_NE(r.err.find("warning: "), std::string::npos);
    EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
  }
}

// Built with a PE loader, so a signature can be appended after the payload.
TEST(Verify, ASignedInstallerEndsItsPayloadBeforeTheCertificate) {
  InstallerSpec spec = Spec();
  spec.loader = fixtures::PeLoaderBytes();
  Built b = Build(spec);
  // The payload ends here, before the signature; the table is its last 40 bytes, as the JSON
  // offset below checks.
  const std::int64_t payloadEnd = static_cast<std::int64_t>(b.bytes.size());
  // Room for the program stream, which a case below moves there.
  fixtures::AppendSignature(b.bytes, 3,
                            static_cast<std::uint32_t>(b.layout.ProgramPackedSize) + 64);
  TempDir dir;
  WriteBytes(dir / "signed.exe", b.bytes);

  const Result verified = Tool({"verify", dir / "signed.exe"});
  EXPECT_EQ(verified.code, 0) << verified.err;
  const Result info = Tool({"info", "--json", dir / "signed.exe"});
  ASSERT_EQ(info.code, 0) << info.err;
  const auto j = nlohmann::json::parse(info.out);
  EXPECT_EQ(j["signed"], true);
  EXPECT_EQ(j["table"]["offset"], payloadEnd - 40);
  // Seven regions: the five of an unsigned installer, as the info test below shows, then the
  // padding and the certificate table.
  ASSERT_EQ(j["regions"].size(), 7u);
  EXPECT_EQ(j["regions"][5]["name"], "signature padding");
  EXPECT_EQ(j["regions"][5]["length"], 3);
  EXPECT_EQ(j["regions"][6]["name"], "certificate table");
  EXPECT_EQ(j["regions"][6]["offset"], payloadEnd + 3);
  // extract must still recover the exact program from a signed file.
  EXPECT_EQ(Tool({"extract", "-o", dir / "setup.exe", dir / "signed.exe"}).code, 0);
  EXPECT_EQ(ReadBytes(dir / "setup.exe"), spec.program);

  // Damaging the table's first byte must be reported with the table placed before the certificate,
  // not at the file's end.
  Flip(b.bytes, payloadEnd - 40);
  WriteBytes(dir / "signed.exe", b.bytes);
  const Result damaged = Tool({"verify", dir / "signed.exe"});
  EXPECT_EQ(damaged.code, 1);
  EXPECT_NE(damaged.err.find("before the certificate table " + At(payloadEnd + 3)),
            std::string::npos)
      << damaged.err;
  // Flipping the same bit again restores the table for the cases that follow.
  Flip(b.bytes, payloadEnd - 40);

  // What the loader would read from behind the table is not signed: an
  // error, for the program stream and the setup data alike.
  struct Case {
    const char* name;
    // Byte offset of the 32-bit field in the table that is redirected at the copy.
    std::size_t field;  // in the table
    std::int64_t from, length;
    std::string message;
  };
  // The certificate table begins after the three padding bytes.
  const std::int64_t certificate = payloadEnd + 3;
  // Field 16 locates the program stream and field 32 the setup data; each is pointed 8 bytes into
  // the certificate table, where a copy of its region is placed.
  const Case cases[] = {
      {"program stream", 16, b.layout.ProgramOffset, b.layout.ProgramPackedSize,
       "the program stream (" + At(certificate + 8) + ", " +
           std::to_string(b.layout.ProgramPackedSize) +
           " bytes) of this signed file run past its "
           "offset table " +
           At(payloadEnd - 40) + ", into bytes the signature does not cover"},
      {"setup data", 32, b.layout.SetupDataOffset, 24,
       "the setup data (" + At(certificate + 8) + ") of this signed file run past"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes moved = b.bytes;
    // The region's bytes are copied behind the table so that, apart from where it sits, the moved
    // region is unchanged and the only fault is that the signature does not cover it.
    std::copy(moved.begin() + c.from, moved.begin() + c.from + c.length,
              moved.begin() + certificate + 8);
    // Points the table field at the copy; nothing else in the file changes.
    core::WriteLE32(&moved[static_cast<std::size_t>(payloadEnd - 40) + c.field],
                    static_cast<std::uint32_t>(certificate + 8));
    WriteBytes(dir / "signed.exe", moved);
    const Result r = Tool({"verify", dir / "signed.exe"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// Writing over the input is refused as a usage error, code 2, unlike damage, which is code 1.
TEST(Extract, NeverWritesOverTheInstaller) {
  const Bytes installer = Build(Spec()).bytes;
  struct Case {
    const char* name;
    const char* installerName;
    std::vector<std::string> args;  // after "extract"; the installer is added last
    const char* message;
  };
  TempDir dir;
  const std::string inst = dir / "inst.exe";
  const Case cases[] = {
      {"-o the installer", "inst.exe", {"-o", inst}, "the output '"},
      {"-o another spelling of it", "inst.exe", {"-o", dir / "sub/../inst.exe"}, "the output '"},
      {"-o a hard link to it", "inst.exe", {"-o", dir / "link.exe"}, "the output '"},
      {"--blocks the installer",
       "inst.exe",
       {"-o", dir / "setup.exe", "--blocks", inst},
       "the --blocks folder '"},
      // The header block is written first, then block 1 would replace it.
      {"a block file that is the installer",
       "block-001.bin",
       {"-o", dir / "setup.exe", "--blocks", dir.Path().string()},
       "the block file '"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder with a "sub" folder, so "sub/../inst.exe" resolves,
    // and a hard link to the installer, so the tool has to compare files and not just their names.
    for (const auto& name : dir.Listing()) fs::remove_all(dir.Path() / name);
    fs::create_directory(dir.Path() / "sub");
    WriteBytes(dir / c.installerName, installer);
    fs::create_hard_link(dir / c.installerName, dir / "link.exe");
    // Whatever the case, the folder must look exactly the same afterwards.
    const auto before = dir.Listing();

    std::vector<std::string> args = {"extract"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The installer goes last, after any options.
    args.push_back(dir / c.installerName);
    const Result r = Tool(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("is the installer '" + (dir / c.installerName) + "' itself"),
              std::string::npos)
        << r.err;
    // The installer keeps its bytes, and no file appears, not even the ones written before the
    // conflict would be reached.
    EXPECT_EQ(ReadBytes(dir / c.installerName), installer);
    EXPECT_EQ(dir.Listing(), before);
  }
}

// The loader reads the header block alone, so any number of further blocks
// is sound; extract --blocks writes a bounded number of files.
TEST(Extract, BlocksPastTheLimitAreRefusedBeforeAnyIsWritten) {
  InstallerSpec spec = fixtures::SoundSpec(1000);
  BlockSpec empty;
  empty.deflate = false;
  // 1000 empty stored blocks plus the header block make 1001, one more than the 000 to 999 file
  // names --blocks can write.
  spec.blocks.insert(spec.blocks.end(), 1000, empty);  // 1001 with the header block
  TempDir dir;
  WriteBytes(dir / "inst.exe", authoring::BuildInstaller(spec));

  // The loader reads only the header block, so this many blocks is still sound to verify.
  EXPECT_EQ(Tool({"verify", dir / "inst.exe"}).code, 0);
  const Result r =
      Tool({"extract", "-o", dir / "setup.exe", "--blocks", dir / "blocks", dir / "inst.exe"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("more than 1000 setup-data blocks; --blocks writes at most 1000 "
                       "(block-000.bin to block-999.bin)"),
            std::string::npos)
      << r.err;
  // The limit is checked before setup.exe or the blocks folder is written.
  EXPECT_EQ(dir.Listing(), std::vector<std::string>{"inst.exe"});
  // Without --blocks the block count does not matter and extract succeeds.
  EXPECT_EQ(Tool({"extract", "-o", dir / "setup.exe", dir / "inst.exe"}).code, 0);
}

TEST(Verify, UnusableAndOversizedInputs) {
  TempDir dir;
  const Result missing = Tool({"verify", dir / "none.exe"});
  // A file that cannot be opened is a usage error, code 2, not damage.
  EXPECT_EQ(missing.code, 2);
  EXPECT_NE(missing.err.find("cannot open '" + (dir / "none.exe") + "': File not found"),
            std::string::npos)
      << missing.err;

  // Opening a folder gives the access-denied error, also code 2.
  const Result folder = Tool({"verify", dir.Path().string()});
  EXPECT_EQ(folder.code, 2);
  EXPECT_NE(folder.err.find("File access denied"), std::string::npos) << folder.err;

  const Result info = Tool({"info", "--json", dir / "none.exe"});
  EXPECT_EQ(info.code, 2);
  // When the file cannot be opened, --json prints nothing on stdout, not even an empty object.
  EXPECT_EQ(info.out, "");

  // Longer than any installer can be: damaged, told by its size alone.
  std::ofstream(dir / "huge.exe");
  // 0x80000000 is 2147483648, one byte more than the largest length the tool accepts, so this is
  // found damaged by its size alone, code 1.
  fs::resize_file(dir / "huge.exe", 0x80000000ull);
  const Result huge = Tool({"verify", dir / "huge.exe"});
  EXPECT_EQ(huge.code, 1);
  EXPECT_NE(huge.err.find("2147483648 bytes long; an installer is at most 2147483647"),
            std::string::npos)
      << huge.err;
}

TEST(Info, JsonDescribesTheInstaller) {
  InstallerSpec spec = Spec();
  // The title holds the Windows-1252 byte E9, embedded quotes and a control byte; the last
  // argument true sets no_startup_prompt, checked below.
  spec.blocks[0].data =
      authoring::EncodeHeaderRecord({"Caf\xE9 \"1\"\x01", "Editeur", "", "", "", "six"}, {}, true);
  const Built b = Build(spec);
  TempDir dir;
  WriteBytes(dir / "inst.exe", b.bytes);

  const Result r = Tool({"info", "--json", dir / "inst.exe"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["length"], b.bytes.size());
  EXPECT_EQ(j["table"]["table_id_matches"], true);
  EXPECT_EQ(j["table"]["total_length"], b.layout.TotalLength);
  EXPECT_EQ(j["table"]["program_size"], 70000);
  EXPECT_EQ(j["table"]["program_adler"], authoring::Adler32(spec.program));
  EXPECT_EQ(j["table"]["setup_data_offset"], b.layout.SetupDataOffset);
  // Five regions for an unsigned file; region 2 is the program stream and region 4 the offset
  // table.
  ASSERT_EQ(j["regions"].size(), 5u);
  EXPECT_EQ(j["regions"][2]["name"], "program stream");
  EXPECT_EQ(j["regions"][2]["offset"], b.layout.ProgramOffset);
  EXPECT_EQ(j["regions"][2]["length"], b.layout.ProgramPackedSize);
  EXPECT_EQ(j["regions"][4]["offset"], b.layout.TableOffset);
  EXPECT_EQ(j["setup_data_id_matches"], true);
  EXPECT_EQ(j["header"]["offset"], b.header);
  EXPECT_EQ(j["header"]["stored"], false);
  // E9 comes back as the two UTF-8 bytes C3 A9, and the quotes and control byte survive JSON
  // escaping intact.
  EXPECT_EQ(j["header"]["strings"][0], "Caf\xC3\xA9 \"1\"\x01");  // UTF-8, escapes undone
  EXPECT_EQ(j["header"]["strings"][5], "six");
  EXPECT_EQ(j["header"]["fixed_length"], 62);
  EXPECT_EQ(j["header"]["no_startup_prompt"], true);
  EXPECT_EQ(j["header"]["options"][0], 1);
  // Two blocks follow the header block: the deflated one and the stored one.
  EXPECT_EQ(j["further_blocks"], 2);
  EXPECT_EQ(j["sound"], true);
  EXPECT_TRUE(j["fault"].is_null());

  // On a terminal the title is readable UTF-8, with the control byte shown.
  const Result text = Tool({"info", dir / "inst.exe"});
  // Plain text keeps the quotes as they are but shows the control byte as the text \x01.
  EXPECT_NE(text.out.find("\"Caf\xC3\xA9 \"1\"\\x01\""), std::string::npos) << text.out;

  // Damaged: what could be read, and the fault, still as one JSON object.
  Bytes damaged = b.bytes;
  // Four bytes into block 1 lies its packed size, the same field the "header block PackedSize"
  // case flips, so block 1's header checksum fails.
  Flip(damaged, b.block1 + 4);
  WriteBytes(dir / "damaged.exe", damaged);
  const Result d = Tool({"info", "--json", dir / "damaged.exe"});
  EXPECT_EQ(d.code, 1);
  // Even when the file is damaged, stdout is one parseable object: the header strings read before
  // the fault, null for what could not be counted, and the fault itself.
  const auto dj = nlohmann::json::parse(d.out);
  EXPECT_EQ(dj["sound"], false);
  EXPECT_EQ(dj["header"]["strings"][1], "Editeur");
  EXPECT_TRUE(dj["further_blocks"].is_null());
  EXPECT_NE(dj["fault"]["message"].get<std::string>().find("block 1"), std::string::npos);
}

// The installer's name is the file system's, UTF-8 here: JSON keeps it as it
// is (a byte that is no UTF-8 as the text \xNN); every line for a terminal
// shows its control characters as their bytes.
TEST(Info, TheInstallersNameIsKeptInJsonAndShownSafely) {
  Built b = Build(Spec());
  // Damaged so that every command below has a message that names the file.
  Flip(b.bytes, b.block1 + 4);
  TempDir dir;
  struct Case {
    const char* name;
    const char* inJson;  // after parsing
    const char* shown;
  };
  // Plain UTF-8; terminal controls with a right-to-left override; and a Windows-1252 byte that is
  // no UTF-8, beside a backslash that the text form doubles but JSON keeps single.
  const Case cases[] = {
      {"\xC3\x89t\xC3\xA9.exe", "\xC3\x89t\xC3\xA9.exe", "\xC3\x89t\xC3\xA9.exe"},
      {"\x1B]0;t\x07\xE2\x80\xAE"
       "exe.txt",
       "\x1B]0;t\x07\xE2\x80\xAE"
       "exe.txt",
       "\\x1B]0;t\\x07\\xE2\\x80\\xAE"
       "exe.txt"},
      {"caf\xE9 a\\b.exe", "caf\\xE9 a\\b.exe", "caf\\xE9 a\\\\b.exe"},
  };
  // Newline is the only control allowed, since each line of output ends with one.
  auto noControl = [](const std::string& text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
      return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == '\x7F';
    });
  };
  // Each raw name is appended to this string, so its bytes reach the file system unchanged.
  const std::string folder = dir / "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string path = folder + c.name;
    WriteBytes(path, b.bytes);
    const Result json = Tool({"info", "--json", path});
    EXPECT_EQ(json.code, 1);
    EXPECT_EQ(nlohmann::json::parse(json.out)["file"], folder + c.inJson);

    const Result text = Tool({"info", path});
    const Result verify = Tool({"verify", path});
    // A path that does not exist, so the cannot-open error also has to show the name safely.
    const Result missing = Tool({"verify", path + ".none"});
    EXPECT_NE(text.out.find("File                 " + folder + c.shown + " ("), std::string::npos)
        << text.out;
    // The verify line begins with the program name and the shown form of the path.
    EXPECT_EQ(verify.err.rfind("sfxtool: " + folder + c.shown + ": damaged: ", 0), 0u)
        << verify.err;
    EXPECT_NE(missing.err.find("cannot open '" + folder + c.shown + ".none'"), std::string::npos)
        << missing.err;
    // All six outputs, stdout and stderr alike, must hold no control character besides newline.
    for (const std::string& out : {json.out, json.err, text.out, text.err, verify.err, missing.err})
      EXPECT_TRUE(noControl(out)) << out;
  }
}

}  // namespace
