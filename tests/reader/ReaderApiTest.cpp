// The C reader API: an installer read back block by block, the hand-over
// line, and the statuses of damaged, cut and missing installers.
#include <gtest/gtest.h>

#include "unit/SfxToolHarness.h"
#include "setupldr_reader.h"
#include "support/Fixtures.h"

namespace {

using namespace sfxtest;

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
