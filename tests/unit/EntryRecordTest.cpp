// Counted strings and entry records: the setup header read back from an
// installer, the fixed part, and blocks whose lengths do not fit.
#include <gtest/gtest.h>

#include <climits>
#include <new>

#include "authoring/InstallerWriter.h"
#include "core/ByteFile.h"
#include "core/Exceptions.h"
#include "core/PayloadCheck.h"
#include "core/SetupEnt.h"
#include "core/zlib/CheckedBlock.h"
#include "support/AllocFaults.h"
#include "support/FakePlatform.h"
#include "support/Fixtures.h"

namespace {

using authoring::BlockSpec;
using authoring::Bytes;
using namespace core;

// Owns what a read put into the record; the loader itself never frees it.
struct Record {
  THeaderRecord rec;
  ~Record() {
    for (auto& s : rec.Strings) FreeCountedString(s);
  }
};

using Reader = fixtures::OpenedFile;

BlockSpec Block(const Bytes& data, bool deflate = true) {
  BlockSpec b;
  b.data = data;
  b.deflate = deflate;
  return b;
}

std::string Chars(CountedString s) { return std::string(s, CountedStringLength(s)); }

Bytes Le32(std::int32_t v) {
  Bytes b(4);
  WriteLE32(b.data(), static_cast<std::uint32_t>(v));
  return b;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Six strings of 10, 15, 34, 15, 10 and 0 characters and 62 fixed bytes
// ending in Options 0x17 0x04: 170 unpacked bytes, as in a real header.
struct RealHeader {
  std::array<std::string, 6> strings = {
      "Outil 2.01",
      "Soci\xE9t\xE9 Exemple",
      "Copyright (C) 1999 Soci\xE9t\xE9 Exemple",
      std::string("http://\0x.test/", 15),  // a zero inside the characters is kept
      "Lisez-moi.",
      "",
  };
  Bytes fixed;
  Bytes data;
  RealHeader() {
    for (int i = 0; i < 60; ++i) fixed.push_back(static_cast<std::uint8_t>(0x30 + i * 3));
    fixed.push_back(0x17);
    fixed.push_back(0x04);
    data = authoring::EncodeEntryRecord({strings.begin(), strings.end()}, fixed);
  }
};

TEST(EntryRecord, RealHeaderReadsBackExactly) {
  RealHeader h;
  ASSERT_EQ(h.data.size(), 170u);
  for (bool deflate : {true, false}) {
    SCOPED_TRACE(deflate ? "deflated" : "stored");
    authoring::InstallerSpec spec = fixtures::SoundSpec();
    spec.blocks[0] = Block(h.data, deflate);
    const Bytes next = fixtures::ProgramBytes(500, 4);
    spec.blocks[1] = Block(next);
    fake::FakePlatform p;
    fixtures::Install(p, authoring::BuildInstaller(spec));
    ByteFile own = ByteFileOpen(p, p.moduleFileName);
    ReadAndCheckPayload(own);

    Record r;
    ReadEntryRecord(own, r.rec, 86, 6);
    for (int i = 0; i < 6; ++i) {
      ASSERT_NE(r.rec.Strings[i], nullptr);
      EXPECT_EQ(Chars(r.rec.Strings[i]), h.strings[i]) << i;
      EXPECT_EQ(r.rec.Strings[i][h.strings[i].size()], '\0');
    }
    EXPECT_EQ(Bytes(r.rec.Fixed, r.rec.Fixed + 62), h.fixed);
    EXPECT_TRUE(r.rec.NoStartupPrompt());
    EXPECT_STREQ(r.rec.InstallTitle(), "Outil 2.01");
    // The file stands at the next block.
    Bytes second(next.size());
    ReadCheckedBlock(own, second.data(), static_cast<std::int32_t>(second.size()));
    EXPECT_EQ(second, next);
  }
}

TEST(EntryRecord, StringsTakeOverWithoutReleasing) {
  RealHeader h;
  Reader reader(authoring::EncodeBlock(Block(h.data)));
  Record r;
  CountedString earlier[6];
  for (int i = 0; i < 6; ++i) {
    MakeCountedString(r.rec.Strings[i], "old", 3);
    earlier[i] = r.rec.Strings[i];
  }
  ReadEntryRecord(reader.f, r.rec, 86, 6);
  // Earlier strings are dropped, not released: they are still readable.
  for (int i = 0; i < 6; ++i) {
    EXPECT_NE(r.rec.Strings[i], earlier[i]);
    EXPECT_EQ(Chars(earlier[i]), "old");
    FreeCountedString(earlier[i]);
  }
}

TEST(CountedString, LayoutAndLifetime) {
  CountedString s = nullptr;
  EXPECT_EQ(CountedStringLength(s), 0);
  FreeCountedString(s);  // nothing to release
  EXPECT_EQ(s, nullptr);

  MakeCountedString(s, "", 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(CountedStringLength(s), 0);
  EXPECT_EQ(s[0], '\0');

  const char raw[] = "a\0\xFF\x80z";
  MakeCountedString(s, raw, 5);  // releases the empty string first
  EXPECT_EQ(CountedStringLength(s), 5);
  EXPECT_EQ(std::string(s, 5), std::string(raw, 5));
  EXPECT_EQ(s[5], '\0');
  std::int32_t stored;
  std::memcpy(&stored, s - 4, 4);
  EXPECT_EQ(stored, 5);

  EXPECT_THROW(MakeCountedString(s, raw, -1), EZlibDataError);
  EXPECT_EQ(s, nullptr);
}

TEST(EntryRecord, FixedPartTakesTheRestUpToItsCapacity) {
  const std::vector<std::string> six = {"T", "", "", "", "", ""};
  struct Case {
    const char* name;
    std::size_t rest;
    std::uint8_t before;  // what the fixed part held before the read
  } cases[] = {
      {"short rest, fresh record", 10, 0x00},
      {"short rest, earlier bytes kept", 10, 0xEF},
      {"no rest", 0, 0x00},
      {"exact", 62, 0xEE},
      {"longer than the fixed part", 70, 0xEE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes rest(c.rest);
    for (std::size_t i = 0; i < rest.size(); ++i) rest[i] = static_cast<std::uint8_t>(i + 1);
    Reader reader(authoring::EncodeBlock(Block(authoring::EncodeEntryRecord(six, rest))));
    // Guard bytes right behind the record catch a copy past its end.
    struct {
      Record r;
      std::uint8_t guard[16];
    } s;
    std::memset(s.r.rec.Fixed, c.before, sizeof s.r.rec.Fixed);
    std::memset(s.guard, 0x5A, sizeof s.guard);
    ReadEntryRecord(reader.f, s.r.rec, 86, 6);
    for (std::size_t i = 0; i < 62; ++i)
      EXPECT_EQ(s.r.rec.Fixed[i], i < c.rest ? rest[i] : c.before) << i;
    EXPECT_EQ(s.r.rec.NoStartupPrompt(), c.rest > 60 ? (rest[60] & 1) != 0 : (c.before & 1) != 0);
    for (auto g : s.guard) EXPECT_EQ(g, 0x5A);
  }
}

TEST(EntryRecord, NoStringsPutsAllDataInTheFixedPart) {
  const Bytes data = fixtures::ProgramBytes(40, 12);
  Reader reader(authoring::EncodeBlock(Block(data)));
  std::uint8_t fixed[50] = {};
  ReadEntryFields(reader.f, nullptr, 0, fixed, 50);
  EXPECT_EQ(Bytes(fixed, fixed + 40), data);
  EXPECT_EQ(Bytes(fixed + 40, fixed + 50), Bytes(10, 0));
}

TEST(EntryRecord, LengthsThatDoNotFitAreDataErrors) {
  const Bytes title = {'T', 'i', 't', 'r', 'e'};
  struct Case {
    const char* name;
    Bytes data;
    int madeBefore;  // strings made before the failure, kept in the record
  } cases[] = {
      {"no data", {}, 0},
      {"too short for a length", {1, 0}, 0},
      {"negative length", Le32(-1), 0},
      {"most negative length", Le32(INT_MIN), 0},
      {"length past the data", Concat(Le32(6), title), 0},
      {"huge length", Concat(Le32(INT_MAX), title), 0},
      {"length field cut after two strings",
       Concat(Concat(Concat(Le32(5), title), Concat(Le32(5), title)), {7, 0, 0}), 2},
      {"negative fourth length",
       Concat(authoring::EncodeEntryRecord({"a", "b", "c"}, {}), Le32(-3)), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool deflate : {true, false}) {
      Reader reader(authoring::EncodeBlock(Block(c.data, deflate)));
      Record r;
      EXPECT_THROW(ReadEntryRecord(reader.f, r.rec, 86, 6), EZlibDataError);
      for (int i = 0; i < 6; ++i) EXPECT_EQ(r.rec.Strings[i] != nullptr, i < c.madeBefore) << i;
    }
  }
}

TEST(EntryRecord, ShapeOtherThanTheHeaderRecordIsRefusedUntouched) {
  RealHeader h;
  struct Case {
    std::int32_t recSize, strCount;
  } cases[] = {{85, 6}, {87, 6}, {86, 5}, {86, 7}, {86, 0}, {86, -1}, {-86, 6}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.recSize << "/" << c.strCount);
    Reader reader(authoring::EncodeBlock(Block(h.data)));
    const std::size_t callsBefore = reader.p.calls.size();
    Record r;
    EXPECT_THROW(ReadEntryRecord(reader.f, r.rec, c.recSize, c.strCount), EZlibDataError);
    EXPECT_EQ(reader.p.calls.size(), callsBefore);
    for (auto s : r.rec.Strings) EXPECT_EQ(s, nullptr);
  }
}

// Allocations a read makes: what the fake records the calls with, plus ours.
long AllocationsDuring(const Bytes& file, void (*body)(ByteFile&)) {
  Reader reader(file);
  reader.p.calls.reserve(64);
  allocfaults::Scope counting(0);
  body(reader.f);
  return allocfaults::Count();
}

TEST(EntryRecord, BadHeaderChecksumFailsBeforeAnyAllocation) {
  for (std::int32_t claimed : {170, INT_MAX, -1}) {
    SCOPED_TRACE(claimed);
    BlockSpec b = Block(RealHeader().data);
    b.unpackedSize = claimed;
    b.headerAdler = 12345;
    const Bytes file = authoring::EncodeBlock(b);
    // The same file calls and one failure object, and nothing else.
    const long baseline = AllocationsDuring(file, [](ByteFile& f) {
      ByteFilePos(f);
      std::uint8_t header[16];
      ByteFileRead(f, header, 4);
      ByteFileRead(f, header + 4, 12);
      EZlibDataError failure;
    });
    const long used = AllocationsDuring(file, [](ByteFile& f) {
      Record r;
      EXPECT_THROW(ReadEntryRecord(f, r.rec, 86, 6), EZlibDataError);
    });
    EXPECT_EQ(used, baseline);
  }
}

// A signed installer's header block must end before its offset table: the
// limit is tested on the block's header, before anything else is read.
TEST(EntryRecord, ABlockEndingPastItsLimitIsRefusedBeforeItsData) {
  for (bool deflate : {true, false}) {
    SCOPED_TRACE(deflate ? "deflated" : "stored");
    const Bytes file = authoring::EncodeBlock(Block(RealHeader().data, deflate));
    const auto end = static_cast<std::int64_t>(file.size());
    {
      Reader reader(file);
      Record r;
      ReadEntryRecord(reader.f, r.rec, 86, 6, end);
      EXPECT_STREQ(r.rec.InstallTitle(), "Outil 2.01");
    }
    Reader reader(file);
    Record r;
    EXPECT_THROW(ReadEntryRecord(reader.f, r.rec, 86, 6, end - 1), EZlibDataError);
    EXPECT_EQ(reader.p.CountCalls("ReadFile"), 2);
  }
}

// A negative size, or more than the packed bytes can inflate to (a 32-bit
// process could not even allocate it: the out-of-memory box instead of the
// damaged-files one).
TEST(EntryRecord, AnUnpackedSizeTheBlockCannotHoldIsRefusedBeforeAllocating) {
  const std::int32_t most =
      static_cast<std::int32_t>(authoring::ZlibCompress(RealHeader().data).size() * 1032);
  for (std::int32_t claimed : {-1, INT_MIN, INT_MAX, most + 1}) {
    SCOPED_TRACE(claimed);
    BlockSpec b = Block(RealHeader().data);
    b.unpackedSize = claimed;  // the header checksum covers it
    Reader reader(authoring::EncodeBlock(b));
    Record r;
    EXPECT_THROW(ReadEntryRecord(reader.f, r.rec, 86, 6), EZlibDataError);
    EXPECT_EQ(reader.p.CountCalls("ReadFile"), 2);
  }
}

// Each allocation in turn fails. Ours (the block buffer, the driver's two
// buffers, zlib's state and perhaps its window, six strings) give the
// out-of-memory failure; the fake's own bookkeeping may give std::bad_alloc.
// Leaks show in the sanitizer build.
TEST(EntryRecord, EveryAllocationFailureIsOutOfMemory) {
  PrepareOutOfMemory();
  const Bytes file = authoring::EncodeBlock(Block(RealHeader().data));
  long outOfMemory = 0;
  for (long n = 1;; ++n) {
    Reader reader(file);
    Record r;
    bool fired = false;
    {
      allocfaults::Scope fault(n);
      try {
        ReadEntryRecord(reader.f, r.rec, 86, 6);
      } catch (const EOutOfMemory&) {
        ++outOfMemory;
      } catch (const std::bad_alloc&) {
      }
      fired = allocfaults::Fired();
    }
    if (!fired) {
      EXPECT_TRUE(r.rec.NoStartupPrompt());
      break;
    }
  }
  EXPECT_GE(outOfMemory, 10);
}

}  // namespace
