// The C reader API: an installer read back block by block, the hand-over
// line, the statuses of damaged, cut, missing and held installers, and the
// memory a block takes.
#include <gtest/gtest.h>
#include <malloc.h>

#include "unit/SfxToolHarness.h"
#include "reader/ReaderFiles.h"
#include "setupldr_reader.h"
#include "support/AllocFaults.h"
#include "support/Fixtures.h"

namespace {

using namespace sfxtest;

// What the C heap holds: the reader keeps a block's data there (realloc, not
// new) until the next call.
std::int64_t HeapHeld() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<std::int64_t>(m.uordblks + m.hblkhd);
}

struct Packed {
  TempDir dir;
  Bytes one = fixtures::ProgramBytes(5000, 1), two = Bytes(300, 0x42);
  Packed() {
    WriteBytes(dir / "SetupLdr.exe", FakeLoader());
    WriteBytes(dir / "setup.exe", fixtures::ProgramBytes(2000, 2));
    WriteBytes(dir / "one", one);
    WriteBytes(dir / "two", two);
    const Result r = Tool({"pack", "--loader", dir / "SetupLdr.exe", "--title", "Mon Produit",
                           "--string3", "1.0", "--block", dir / "one", "--stored-block",
                           dir / "two", "-o", dir / "inst.exe", dir / "setup.exe"});
    EXPECT_EQ(r.code, 0) << r.err;
  }
};

TEST(ReaderApi, ReadsTheHeaderAndEveryBlockThenEnds) {
  Packed p;
  setupldr_reader* r = nullptr;
  ASSERT_EQ(setupldr_open((p.dir / "inst.exe").c_str(), -1, &r), SETUPLDR_OK);
  const char* text;
  size_t length;
  ASSERT_EQ(setupldr_header_string(r, 0, &text, &length), SETUPLDR_OK);
  EXPECT_EQ(std::string(text, length), "Mon Produit");
  ASSERT_EQ(setupldr_header_string(r, 2, &text, &length), SETUPLDR_OK);
  EXPECT_STREQ(text, "1.0");
  EXPECT_EQ(setupldr_header_string(r, 6, &text, &length), SETUPLDR_BAD_ARGUMENT);
  const uint8_t* data;
  size_t size;
  for (const Bytes* expected : {&p.one, &p.two}) {
    ASSERT_EQ(setupldr_next_block(r, &data, &size), SETUPLDR_OK);
    EXPECT_EQ(Bytes(data, data + size), *expected);
  }
  EXPECT_EQ(setupldr_next_block(r, &data, &size), SETUPLDR_END);
  setupldr_close(r);
}

// A folder installer: its manifest is handed out; LZMA2 data blocks are
// said to be beyond this reader, deflate ones are read.
TEST(ReaderApi, AFoldersLzma2DataAreSaidToBeUnsupported) {
  TempDir dir;
  WriteBytes(dir / "SetupLdr.exe", FakeLoader());
  WriteBytes(dir / "SetupFolder.exe", fixtures::ProgramBytes(2000, 2));
  fs::create_directories(dir.Path() / "in");
  const Bytes bytes = fixtures::ProgramBytes(70000, 3);
  WriteBytes(dir / "in/a.bin", bytes);
  for (const char* codec : {"lzma2", "zlib"}) {
    const Result packed =
        Tool({"pack", "--loader", dir / "SetupLdr.exe", "--folder", dir / "in", "--run", "a.bin",
              "--compression", codec, "--level", "1", "-o", dir / "inst.exe"});
    ASSERT_EQ(packed.code, 0) << packed.err;
    setupldr_reader* r = nullptr;
    ASSERT_EQ(setupldr_open((dir / "inst.exe").c_str(), -1, &r), SETUPLDR_OK);
    const uint8_t* data;
    size_t size;
    ASSERT_EQ(setupldr_next_block(r, &data, &size), SETUPLDR_OK) << codec;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 8), "SLFolder");
    if (std::string(codec) == "lzma2") {
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(setupldr_next_block(r, &data, &size), SETUPLDR_UNSUPPORTED);
        EXPECT_EQ(data, nullptr);
      }
      EXPECT_STREQ(setupldr_status_text(SETUPLDR_UNSUPPORTED),
                   "the folder's data are LZMA2, which this reader does not decode");
    } else {
      ASSERT_EQ(setupldr_next_block(r, &data, &size), SETUPLDR_OK);
      EXPECT_EQ(Bytes(data, data + size), bytes);
      EXPECT_EQ(setupldr_next_block(r, &data, &size), SETUPLDR_END);
    }
    setupldr_close(r);
  }
}

TEST(ReaderApi, DamagedCutAndMissingInstallers) {
  Packed p;
  const Bytes sound = ReadBytes(p.dir / "inst.exe");
  setupldr_reader* r = nullptr;
  EXPECT_EQ(setupldr_open((p.dir / "none.exe").c_str(), -1, &r), SETUPLDR_IO_ERROR);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(setupldr_open((p.dir / "inst.exe").c_str(), 12345, &r), SETUPLDR_DAMAGED);

  // The stored block's last byte: the header and the first block read,
  // the second fails, and so does every call after it.
  Bytes bent = sound;
  bent[bent.size() - 41] ^= 1;
  WriteBytes(p.dir / "bent.exe", bent);
  ASSERT_EQ(setupldr_open((p.dir / "bent.exe").c_str(), -1, &r), SETUPLDR_OK);
  const uint8_t* data;
  size_t size;
  EXPECT_EQ(setupldr_next_block(r, &data, &size), SETUPLDR_OK);
  EXPECT_EQ(setupldr_next_block(r, &data, &size), SETUPLDR_DAMAGED);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(setupldr_next_block(r, &data, &size), SETUPLDR_DAMAGED);
  setupldr_close(r);

  Bytes cut(sound.begin(), sound.end() - 100);
  WriteBytes(p.dir / "cut.exe", cut);
  EXPECT_EQ(setupldr_open((p.dir / "cut.exe").c_str(), -1, &r), SETUPLDR_DAMAGED);
}

// Deflated blocks kept as their streams yield them: an intact one that takes
// several inflate steps reads byte for byte; a stream that yields less than
// its header declares (1032 times its 64 KiB, as much as the ratio allows),
// more, or bytes that fail the Adler-32 is damaged; and none makes the
// reader allocate or hold anything near the declared size.
TEST(ReaderApi, DeflatedBlocksTakeTheMemoryTheirStreamsYield) {
  const Bytes big = fixtures::ProgramBytes(300000, 4);
  Bytes padded = authoring::ZlibCompress({'h', 'i'});
  padded.resize(65536);
  authoring::BlockSpec intact = authoring::PackedBlock(big, true);
  authoring::BlockSpec less;
  less.data = {'h', 'i'};
  less.stream = padded;
  less.unpackedSize = 1032 * 65536;
  authoring::BlockSpec more = authoring::PackedBlock(big, true);
  more.unpackedSize = 299999;
  authoring::BlockSpec other = authoring::PackedBlock(big, true);
  other.dataAdler = authoring::Adler32(big) ^ 1;
  const struct {
    const char* what;
    authoring::BlockSpec block;
    setupldr_status status;
  } cases[] = {{"intact", intact, SETUPLDR_OK},
               {"less", less, SETUPLDR_DAMAGED},
               {"more", more, SETUPLDR_DAMAGED},
               {"other", other, SETUPLDR_DAMAGED}};
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    authoring::InstallerSpec spec = fixtures::SoundSpec();
    spec.blocks[1] = c.block;
    WriteBytes(dir / "inst.exe", authoring::BuildInstaller(spec));
    setupldr_reader* r = nullptr;
    ASSERT_EQ(setupldr_open((dir / "inst.exe").c_str(), -1, &r), SETUPLDR_OK);
    const uint8_t* data;
    size_t size;
    const std::int64_t held = HeapHeld();
    {
      allocfaults::Scope counting(0);
      EXPECT_EQ(setupldr_next_block(r, &data, &size), c.status);
    }
    EXPECT_LT(allocfaults::Largest(), std::size_t{1} << 20);
    EXPECT_LT(HeapHeld() - held, 1 << 20);
    if (c.status == SETUPLDR_OK) {
      EXPECT_EQ(Bytes(data, data + size), big);
    }
    setupldr_close(r);
  }
}

// The installer is read with read sharing only: not while another process
// holds it open for writing, and while it is read nobody opens it for
// writing; readers beside it are welcome. A missing one is an I/O error.
TEST(ReaderApi, TheInstallerIsReadWithReadSharingOnly) {
  fake::FakePlatform p;
  const char* path = "C:\\Setup\\inst.exe";
  p.files[path] = authoring::BuildInstaller(fixtures::SoundSpec());
  const auto open = [&](std::uint32_t access) {
    return p.CreateFileA(path, access, platform::kFileShareRead | platform::kFileShareWrite,
                         platform::kOpenExisting, platform::kFileAttributeNormal);
  };
  setupldr_reader* r = nullptr;
  const platform::THandle writer = open(platform::kGenericWrite);
  ASSERT_NE(writer, platform::kInvalidHandle);
  EXPECT_EQ(setupldr::OpenWith(&p, path, -1, &r), SETUPLDR_IO_ERROR);
  EXPECT_EQ(r, nullptr);
  p.CloseHandle(writer);
  ASSERT_EQ(setupldr::OpenWith(&p, path, -1, &r), SETUPLDR_OK);
  EXPECT_EQ(open(platform::kGenericWrite), platform::kInvalidHandle);
  EXPECT_EQ(p.GetLastError(), platform::kErrorSharingViolation);
  EXPECT_NE(open(platform::kGenericRead), platform::kInvalidHandle);
  setupldr_close(r);
  EXPECT_EQ(setupldr::OpenWith(&p, "C:\\Setup\\none.exe", -1, &r), SETUPLDR_IO_ERROR);
}

TEST(ReaderApi, HandOverLine) {
  const std::u16string line =
      u"\"C:\\T\\LDQ1.tmp\" /SL \"D:\\Mes fichiers\\inst.exe\" 1062397 68096 /SP- /x";
  std::vector<uint16_t> wide(line.begin(), line.end());
  wide.push_back(0);
  setupldr_handover h;
  ASSERT_EQ(setupldr_parse_handover(wide.data(), &h), SETUPLDR_OK);
  EXPECT_EQ(std::u16string(h.installer, h.installer + 24), u"D:\\Mes fichiers\\inst.exe");
  EXPECT_EQ(h.installer[24], 0);
  EXPECT_EQ(h.setup_data_offset, 1062397);
  EXPECT_EQ(h.secondary_data_offset, 68096);
  EXPECT_EQ(std::u16string(h.tail, h.tail + 7), u"/SP- /x");
  setupldr_handover_free(&h);
  const uint16_t none[] = {'p', 0};
  EXPECT_EQ(setupldr_parse_handover(none, &h), SETUPLDR_BAD_ARGUMENT);
}

}  // namespace
