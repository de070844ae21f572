// A folder carried in the setup data: the name rules, the manifest, the
// hand-over line, and sfxtool's pack --folder, info, verify and extract
// --folder over sound, damaged and crafted installers.
#include <gtest/gtest.h>

#include <lzma.h>

#include <nlohmann/json.hpp>

#include "SfxToolHarness.h"
#include "authoring/InstallerWriter.h"
#include "core/Exceptions.h"
#include "folder/AddressFilter.h"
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

// Each name is passed to folder::NameFault on its own. A case passes when an accepted name gets no
// fault, or when a refused name gets a fault whose text contains the word in `fault`. Only that
// word is matched, so the rest of the message may change without breaking the table.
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
  // SCOPED_TRACE tags every failure with the name under test, since many names share one
  // expectation.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is an optional string: empty means the name is accepted, and otherwise it holds
    // the reason for refusing it.
    const auto fault = folder::NameFault(c.name);
    if (!c.fault) {
      // Google Test evaluates the text after << only when the expectation fails, that is when
      // fault holds a reason, so *fault is read only when it exists.
      EXPECT_FALSE(fault) << *fault;
    } else {
      // ASSERT rather than EXPECT: a missing fault stops the test here, before the next line reads
      // through an empty optional.
      ASSERT_TRUE(fault);
      // find returns npos when the expected word is absent from the reason.
      EXPECT_NE(fault->find(c.fault), std::string::npos) << *fault;
    }
  }
  // A single component of 1025 'a' characters breaks none of the table's rules, so only its length
  // can refuse it.
  EXPECT_TRUE(folder::NameFault(std::string(1025, 'a')));
}

// Kind is left at Entry's default, which these tests treat as a file; Dir below is the only helper
// that sets kFolder.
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

// folder::CheckManifest judges the entry list as a whole. Two entries must not name the same thing
// once case is ignored, including letters outside ASCII. A folder must be listed before anything
// inside it, and a file cannot act as a parent. Entries are numbered from 1 in the fault text. The
// case {Dir("d"), File("D/x")} is accepted, so a parent listed in another case still counts as
// listed.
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
    // The fault is taken before SCOPED_TRACE below; the trace still covers every expectation that
    // follows in the loop body.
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

// dataSize is 8 because it is the sum of the file sizes (5 + 0 + 3). The wrongSum edit in the next
// test shows that the decoder checks that sum. A non-zero adler on product.msi lets the round trip
// show that the field survives.
Manifest Sample() {
  Manifest m;
  m.command = "msiexec /i product.msi /qn";
  m.entries = {Dir("sub"), File("product.msi", 5), File("sub/empty"), File("sub/x", 3)};
  m.entries[1].adler = 0x12345678;
  m.dataSize = 8;
  return m;
}

// DecodeManifest returns a fault, so a false result means success. A sound encoding decodes to the
// same command and entries. Every shorter prefix is refused, and so is the same bytes with one
// byte added.
TEST(FolderManifest, RoundTripsAndRefusesEveryCut) {
  const auto bytes = folder::EncodeManifest(Sample());
  Manifest back;
  ASSERT_FALSE(folder::DecodeManifest(bytes.data(), bytes.size(), back));
  EXPECT_EQ(back.command, Sample().command);
  ASSERT_EQ(back.entries.size(), 4u);
  EXPECT_EQ(back.entries[1].adler, 0x12345678u);
  EXPECT_EQ(back.entries[3].size, 3u);
  // n runs from 0 to size − 1, so every possible cut of the encoding is tried, including the empty
  // buffer.
  for (std::size_t n = 0; n < bytes.size(); ++n)
    EXPECT_TRUE(folder::DecodeManifest(bytes.data(), n, back)) << n;
  auto longer = bytes;
  longer.push_back(0);
  EXPECT_TRUE(folder::DecodeManifest(longer.data(), longer.size(), back));
  // A data size that is not the sum, a count beyond the bytes, a kind
  // that is none.
  auto wrongSum = bytes;
  // The offsets count from the end of the command, in the order of the comment above. +4 is a byte
  // of the data size, +3 is a byte of the entry count just before it, and +4+8 is the first
  // entry's kind after the data size. Flipping bit 0 here makes the data size differ from the sum,
  // 8.
  wrongSum[8 + 4 + 4 + Sample().command.size() + 4] ^= 1;
  EXPECT_TRUE(folder::DecodeManifest(wrongSum.data(), wrongSum.size(), back));
  auto manyEntries = bytes;
  // 0x7F in that count byte asks for far more entries than the remaining bytes could encode.
  manyEntries[8 + 4 + 4 + Sample().command.size() + 3] = 0x7F;
  EXPECT_TRUE(folder::DecodeManifest(manyEntries.data(), manyEntries.size(), back));
  auto badKind = bytes;
  // 2 is not a kind the decoder accepts, so the first entry is refused.
  badKind[8 + 4 + 4 + Sample().command.size() + 4 + 8] = 2;
  EXPECT_TRUE(folder::DecodeManifest(badKind.data(), badKind.size(), back));
}

// Version 2 says how the data blocks are coded; deflate with version 1's
// settings keeps version 1's bytes, which older readers know.
TEST(FolderManifest, SaysItsCodecAndRefusesSettingsNoReaderTakes) {
  const auto first = folder::EncodeManifest(Sample());
  EXPECT_EQ(first[8], 1);
  Manifest m = Sample();
  m.codec = folder::Codec::kLzma2;
  m.filter = folder::Filter::kX86;
  m.dictionary = 3u << 20;
  m.blockSize = 8u << 20;
  const auto bytes = folder::EncodeManifest(m);
  EXPECT_EQ(bytes[8], 2);
  Manifest back;
  ASSERT_FALSE(folder::DecodeManifest(bytes.data(), bytes.size(), back));
  EXPECT_EQ(back.codec, folder::Codec::kLzma2);
  EXPECT_EQ(back.filter, folder::Filter::kX86);
  EXPECT_EQ(back.dictionary, 3u << 20);
  EXPECT_EQ(back.blockSize, 8u << 20);
  EXPECT_EQ(back.entries.size(), 4u);
  // For LZMA2 the decoder's memory is the declared dictionary plus kLzma2StateBytes: here 3 MiB
  // (3145728) plus that constant.
  EXPECT_EQ(folder::DecoderMemory(back), (3u << 20) + folder::kLzma2StateBytes);
  for (std::size_t n = 0; n < bytes.size(); ++n)
    EXPECT_TRUE(folder::DecodeManifest(bytes.data(), n, back)) << n;

  // EncodeManifest writes any settings given to it, so each row tests only the reading side. A
  // readable row must decode, and ReadCoding must agree with DecodeManifest. By the rows, LZMA2
  // dictionaries are refused above 64 MiB and at 4095. Block sizes are refused at 0, above 64 MiB
  // and when they are not a power of two. Deflate is refused with any dictionary or filter.
  struct Row {
    const char* what;
    bool readable;
    folder::Codec codec;
    folder::Filter filter;
    std::uint32_t dictionary, blockSize;
  };
  const auto lzma2 = folder::Codec::kLzma2, deflate = folder::Codec::kDeflate;
  const auto none = folder::Filter::kNone, x86 = folder::Filter::kX86;
  const Row rows[] = {
      {"the largest dictionary and blocks", true, lzma2, x86, 64u << 20, 64u << 20},
      {"the x86-64 filter", true, lzma2, folder::Filter::kX86_64, 1u << 20, 1u << 20},
      {"a dictionary past 64 MiB", false, lzma2, none, (64u << 20) + 1, 64u << 20},
      {"a dictionary of 4 GiB less one", false, lzma2, none, 0xFFFFFFFF, 64u << 20},
      {"a dictionary under 4 KiB", false, lzma2, none, 4095, 64u << 20},
      {"blocks past 64 MiB", false, lzma2, none, 1u << 20, (64u << 20) + 1},
      {"blocks of nothing", false, lzma2, none, 1u << 20, 0},
      {"blocks of no power of two", false, lzma2, none, 1u << 20, 3u << 20},
      {"an unknown codec", false, static_cast<folder::Codec>(2), none, 1u << 20, 1u << 20},
      {"an unknown filter", false, lzma2, static_cast<folder::Filter>(3), 1u << 20, 1u << 20},
      {"deflate with a dictionary", false, deflate, none, 1u << 20, 16u << 20},
      {"deflate with the x86 filter", false, deflate, x86, 0, 16u << 20},
      {"deflate in blocks of 1 MiB", true, deflate, none, 0, 1u << 20},
  };
  for (const Row& r : rows) {
    m.codec = r.codec;
    m.filter = r.filter;
    m.dictionary = r.dictionary;
    m.blockSize = r.blockSize;
    const auto coded = folder::EncodeManifest(m);
    // The negation turns DecodeManifest's fault into "readable", so it can be compared with
    // ReadCoding's bool.
    EXPECT_EQ(!folder::DecodeManifest(coded.data(), coded.size(), back), r.readable) << r.what;
    EXPECT_EQ(folder::ReadCoding(coded.data(), coded.size(), back), r.readable) << r.what;
  }
}

// A count that the bytes can hold, of entries whose names cannot be
// written: refused at the first name before any entry is kept (each would
// take ten times its 5 bytes), and damage still reported before a name.
TEST(FolderManifest, NamesAreJudgedBeforeEntriesTakeMemory) {
  // 200000 folders with empty names. The entry count is plausible for the byte length, but the
  // first name is already bad. Keeping the entries would cost about ten times the encoding, so the
  // decoder must refuse before it reserves them.
  Manifest m;
  m.command = "x";
  m.entries.assign(200000, Dir(""));
  const auto bytes = folder::EncodeManifest(m);
  Manifest back;
  bool badName = false;
  std::optional<std::string> fault;
  {
    // A Scope opened with 0 only records allocations, as in the counting runs of the fault sweep,
    // so Largest() afterwards reports the biggest single one.
    allocfaults::Scope counting(0);
    fault = folder::DecodeManifest(bytes.data(), bytes.size(), back, &badName);
  }
  EXPECT_EQ(fault, "entry 1: an empty name");
  EXPECT_TRUE(badName);
  // No allocation reached the size of the encoded manifest, so no storage was made for the 200000
  // entries.
  EXPECT_LT(allocfaults::Largest(), bytes.size());

  m.entries = {Dir("sub"), Dir("sub/nul.txt")};
  auto named = folder::EncodeManifest(m);
  EXPECT_EQ(folder::DecodeManifest(named.data(), named.size(), back, &badName),
            "entry 2: 'sub/nul.txt': 'nul.txt' is a device name");
  EXPECT_TRUE(badName);
  // One byte past a manifest whose second name is a device name. The surplus is reported instead
  // of the name, and badName stays false, so length damage wins over a name fault.
  named.push_back(0);
  EXPECT_EQ(folder::DecodeManifest(named.data(), named.size(), back, &badName),
            "the folder's manifest has 1 bytes too many");
  EXPECT_FALSE(badName);
}

// A manifest block whose header claims far more than its packed bytes can
// yield is damaged before anything is allocated for it.
TEST(FolderManifest, ABlockClaimingMoreThanItsBytesYieldIsRefusedUnread) {
  // The block is packed honestly from a tiny manifest; only its header's unpacked size is raised
  // to kMaxManifestSize.
  Manifest m;
  m.command = "x";
  authoring::BlockSpec block = authoring::PackedBlock(folder::EncodeManifest(m), true);
  block.unpackedSize = static_cast<std::int32_t>(folder::kMaxManifestSize);
  const Bytes bytes = authoring::EncodeBlock(block);
  // Makes sure the claim is more than 1032 times the block's bytes, so the reader can judge it
  // impossible from the sizes alone.
  ASSERT_LT(bytes.size() * 1032, folder::kMaxManifestSize);
  fixtures::OpenedFile file(bytes);
  {
    allocfaults::Scope counting(0);
    // The refusal is a data error from the block reader, thrown while the counting scope is open.
    EXPECT_THROW(folder::ReadManifest(file.f, 0, static_cast<std::int64_t>(bytes.size()), m),
                 core::EZlibDataError);
  }
  // Every allocation stayed under 1 MiB, so the claimed size was never allocated up front.
  EXPECT_LT(allocfaults::Largest(), std::size_t{1} << 20);
}

// ParseHandOver reads: program, /SL, installer path, and two signed 32-bit decimal offsets. Paths
// may be quoted to hold spaces. One space after the second offset is consumed, and everything
// after it is the tail, kept as is. For example, "1 2  two  spaces " leaves " two  spaces ".
// Refused lines: a wrong switch, an unclosed quote, a non-digit in an offset, 2147483648 (past
// INT32_MAX), and a lone program.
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
    // h's fields are not checked for refused lines.
    if (!c.ok) continue;
    EXPECT_EQ(h.installer, c.installer);
    EXPECT_EQ(h.setupDataOffset, c.setup);
    EXPECT_EQ(h.secondaryDataOffset, c.secondary);
    EXPECT_EQ(h.tail, c.tail);
  }
}
// The sink joins every written byte into one buffer and counts finished files; folders and file
// starts are ignored.
struct Collect final : folder::Sink {
  Bytes bytes;
  std::size_t files = 0;
  void Folder(std::size_t, const Entry&) override {}
  void BeginFile(std::size_t, const Entry&) override {}
  void Write(const std::uint8_t* data, std::uint32_t size) override {
    bytes.insert(bytes.end(), data, data + size);
  }
  void EndFile(std::size_t, const Entry&) override { ++files; }
};

// A raw LZMA2 stream of data (the x86 filter first when asked) with the
// given dictionary.
Bytes Lzma2(const Bytes& data, std::uint32_t dictionary, folder::Filter filter) {
  // Preset 1 supplies the other LZMA options; only the dictionary is replaced.
  lzma_options_lzma o;
  lzma_lzma_preset(&o, 1);
  o.dict_size = dictionary;
  // The chain is x86 BCJ, then LZMA2, then the terminator. Passing filters + 1 drops the BCJ
  // entry, leaving LZMA2 alone for kNone and kX86_64.
  lzma_filter filters[3] = {
      {LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA2, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes filtered = data;
  // For kX86_64 the project's own AddressFilter encodes a copy of the data first, since the
  // liblzma chain then holds only LZMA2.
  if (filter == folder::Filter::kX86_64)
    folder::AddressFilter(folder::AddressFilter::Direction::kEncode)
        .Run(filtered.data(), filtered.size(), true);
  // The stream bound is used as the output buffer's size; the resize below trims it to the bytes
  // actually written.
  Bytes out(lzma_stream_buffer_bound(data.size()));
  std::size_t size = 0;
  // size starts at 0 and comes back as the number of bytes the one-shot raw encoder wrote.
  EXPECT_EQ(lzma_raw_buffer_encode(filters + (filter == folder::Filter::kX86 ? 0 : 1), nullptr,
                                   filtered.data(), filtered.size(), out.data(), &size, out.size()),
            LZMA_OK);
  out.resize(size);
  return out;
}

// A manifest block and one LZMA2 data block, as ReadManifest and ReadData
// take them; `edit` changes the data block before it is encoded.
struct Lzma2Folder {
  Manifest m;
  // data is the uncompressed payload; bytes is the manifest block followed by the one data block.
  Bytes data;
  Bytes bytes;
  Lzma2Folder(std::uint32_t declared, std::uint32_t encoded,
              const std::function<void(authoring::BlockSpec&)>& edit = {},
              folder::Filter filter = folder::Filter::kX86) {
    // Bytes that repeat 300 KiB apart: a window smaller than that must
    // refuse the stream's matches.
    data = fixtures::ProgramBytes(300 << 10, 7);
    if (filter == folder::Filter::kX86_64) {
      // Calls and RIP-relative loads every 13 bytes: fields across every
      // boundary of the reader's pieces.
      const std::uint8_t forms[] = {0xE8, 0x40, 0x01, 0x00, 0x00, 0x48, 0x8B,
                                    0x05, 0xF0, 0xFF, 0xFF, 0xFF, 0x90};
      // Only whole 13-byte forms are written; the last few bytes keep their generated values.
      for (std::size_t i = 0; i + sizeof forms <= data.size(); i += sizeof forms)
        std::copy(std::begin(forms), std::end(forms),
                  data.begin() + static_cast<std::ptrdiff_t>(i));
      // Offset 1000 is also the first byte of file "b", the boundary between the two entries.
      data[1000] = 0x77;  // not a whole number of forms again
    }
    // vector::insert must not take iterators into the vector it inserts into, so the first half is
    // copied before being appended.
    const Bytes again = data;
    data.insert(data.end(), again.begin(), again.end());
    m.command = "x";
    m.codec = folder::Codec::kLzma2;
    m.filter = filter;
    m.dictionary = declared;
    m.blockSize = folder::kMaxDataBlockSize;
    // File "a" takes the first 1000 bytes and "b" the rest, so a file boundary falls inside the
    // single data block. Each Adler-32 covers only its own range.
    m.entries = {File("a", 1000), File("b", data.size() - 1000)};
    m.entries[0].adler = authoring::Adler32(data.data(), 1000);
    m.entries[1].adler = authoring::Adler32(data.data() + 1000, data.size() - 1000);
    m.dataSize = data.size();
    authoring::BlockSpec b;
    // The stream is encoded with `encoded` as its window, while the manifest declares `declared`;
    // rows that differ build a window mismatch.
    b.stream = Lzma2(data, encoded, filter);
    b.unpackedSize = static_cast<std::int32_t>(data.size());
    b.dataAdler = authoring::Adler32(data);
    // edit runs after every honest field is set, so it can damage the stream, the size or the
    // checksum.
    if (edit) edit(b);
    bytes = authoring::EncodeBlock(authoring::PackedBlock(folder::EncodeManifest(m), true));
    const Bytes block = authoring::EncodeBlock(b);
    bytes.insert(bytes.end(), block.begin(), block.end());
  }
  // Reads it all; the largest allocation made while reading the data.
  std::size_t Read(Collect& sink) {
    fixtures::OpenedFile file(bytes);
    const auto limit = static_cast<std::int64_t>(bytes.size());
    Manifest read;
    // ReadManifest returns the offset where the data block starts. The counting scope opens only
    // after it, so Largest() reports allocations made by ReadData alone.
    const std::int64_t at = folder::ReadManifest(file.f, 0, limit, read);
    allocfaults::Scope counting(0);
    folder::ReadData(file.f, at, limit, read, sink);
    return allocfaults::Largest();
  }
};

// The decoder takes the manifest's dictionary, allocated once, and liblzma's
// own count of its memory stays within what the tool prints.
TEST(FolderLzma2, DecodesWithTheManifestsDictionaryAndNoMore) {
  // The stream needs only a 1 MiB window, but the manifest declares kMaxDictionary. The largest
  // allocation is at least that dictionary, so the manifest's size is what gets allocated, and it
  // stays within DecoderMemory.
  Lzma2Folder f(folder::kMaxDictionary, 1u << 20);
  Collect sink;
  const std::size_t largest = f.Read(sink);
  EXPECT_EQ(sink.bytes, f.data);
  EXPECT_EQ(sink.files, 2u);
  EXPECT_GE(largest, folder::kMaxDictionary);
  EXPECT_LE(largest, folder::DecoderMemory(f.m));
}

// The address filter's fields cross the reader's pieces everywhere; the
// bytes it holds back go first in the next piece.
TEST(FolderLzma2, TheAddressFilterIsUndoneAcrossTheReadersPieces) {
  Lzma2Folder f(1u << 20, 1u << 20, {}, folder::Filter::kX86_64);
  Collect sink;
  f.Read(sink);
  EXPECT_EQ(sink.bytes, f.data);
}

// Every kind of LZMA2 damage must be reported as EZlibDataError, the same exception as deflate
// damage. In the first row, matches 300 KiB back are legal in the 1 MiB encoding window, but they
// reach past the declared 256 KiB window.
TEST(FolderLzma2, DamagedBlocksAreRefused) {
  struct Row {
    const char* what;
    std::uint32_t declared;
    std::function<void(authoring::BlockSpec&)> edit;
  };
  const Row rows[] = {
      {"a window smaller than the stream's matches", 256u << 10, {}},
      {"a byte of the stream", 1u << 20, [](authoring::BlockSpec& b) { (*b.stream)[900] ^= 4; }},
      {"the stream's end marker cut off", 1u << 20,
       [](authoring::BlockSpec& b) { b.stream->pop_back(); }},
      {"a byte after the stream", 1u << 20,
       [](authoring::BlockSpec& b) { b.stream->push_back(0); }},
      {"the data's Adler-32", 1u << 20, [](authoring::BlockSpec& b) { *b.dataAdler ^= 1; }},
  };
  for (const Row& r : rows) {
    Lzma2Folder f(r.declared, 1u << 20, r.edit);
    Collect sink;
    EXPECT_THROW(f.Read(sink), core::EZlibDataError) << r.what;
  }
  // 600 KiB from 2 bytes, more than 2 MiB for each 10: refused before the
  // dictionary is allocated.
  Lzma2Folder claims(folder::kMaxDictionary, 1u << 20,
                     [](authoring::BlockSpec& b) { b.stream->resize(2); });
  Collect sink;
  EXPECT_THROW(claims.Read(sink), core::EZlibDataError);
  // Largest() still reports the scope opened inside Read, which the exception closed. No
  // allocation reached 1 MiB, so the kMaxDictionary window was never made.
  EXPECT_LT(allocfaults::Largest(), std::size_t{1} << 20);
  EXPECT_TRUE(sink.bytes.empty());
}

// A manifest that asks for a dictionary past the bound is no manifest: the
// generic setup program shows the damaged-files box, and nothing of that
// size is allocated.
TEST(FolderLzma2, ADictionaryPastTheBoundIsDamageNotAnAllocation) {
  Manifest m;
  m.command = "x";
  m.codec = folder::Codec::kLzma2;
  m.dictionary = 0xFFFFFFF0;
  m.blockSize = folder::kMaxDataBlockSize;
  const Bytes bytes =
      authoring::EncodeBlock(authoring::PackedBlock(folder::EncodeManifest(m), true));
  fixtures::OpenedFile file(bytes);
  folder::ManifestFault fault = folder::ManifestFault::kNone;
  {
    allocfaults::Scope counting(0);
    EXPECT_THROW(
        folder::ReadManifest(file.f, 0, static_cast<std::int64_t>(bytes.size()), m, &fault),
        core::Exception);
  }
  EXPECT_EQ(fault, folder::ManifestFault::kNotManifest);
  EXPECT_LT(allocfaults::Largest(), std::size_t{1} << 20);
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
    // 17 << 20 is 17825792 bytes, the size the info listing must print for this file.
    WriteBytes(dir / "in/sub/deeper/big.bin", fixtures::ProgramBytes(17 << 20, 5));
    WriteBytes(dir / "in/sub/empty.txt", {});
    WriteText(dir / "in/\xC3\xA9t\xC3\xA9.txt", "summer");
  }
  // codec: lzma2, zlib, or x86-64 for LZMA2 after that filter.
  Result Pack(const std::string& folderName = "in", const std::string& codec = "lzma2") {
    // Level 1 gives LZMA2 its 1 MiB dictionary. "x86-64" still passes lzma2 as the codec and then
    // adds --filter.
    std::vector<std::string> args = {"pack",
                                     "--loader",
                                     dir / "SetupLdr.exe",
                                     "--folder",
                                     dir / folderName,
                                     "--run",
                                     "setup.cmd /q",
                                     "-o",
                                     dir / "inst.exe",
                                     "--level",
                                     "1",
                                     "--compression",
                                     codec == "zlib" ? "zlib" : "lzma2"};
    if (codec == "x86-64") args.insert(args.end(), {"--filter", "x86-64"});
    return Tool(args);
  }
};

// Each codec of the folder's data.
class FolderCodecs : public testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(FolderPack, FolderCodecs, testing::Values("lzma2", "zlib", "x86-64"));

TEST_P(FolderCodecs, PacksListsVerifiesAndExtractsTheSameFiles) {
  FolderBench b;
  // True for both "lzma2" and "x86-64", which differ only in the filter.
  const bool lzma2 = GetParam() != "zlib";
  const Result packed = b.Pack("in", GetParam());
  ASSERT_EQ(packed.code, 0) << packed.err;

  const Result info = Tool({"info", b.dir / "inst.exe"});
  ASSERT_EQ(info.code, 0) << info.err;
  EXPECT_NE(info.out.find("command: setup.cmd /q"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("17825792  sub/deeper/big.bin"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("empty folder/"), std::string::npos) << info.out;
  // Level 1's dictionary, 1 MiB, with or without the x86 filter (a trial on
  // the first block chooses).
  EXPECT_NE(info.out.find(lzma2 ? "dictionary 1048576 bytes, "
                                  "blocks of 67108864 bytes; the decoder's memory 1118208 bytes"
                                : "data: zlib, blocks of 16777216 bytes; the decoder's memory "
                                  "40960 bytes"),
            std::string::npos)
      << info.out;

  const auto json = nlohmann::json::parse(Tool({"info", "--json", b.dir / "inst.exe"}).out);
  EXPECT_EQ(json["folder"]["command"], "setup.cmd /q");
  // 17 MiB and some bytes: two blocks of deflate, one of LZMA2.
  EXPECT_EQ(json["folder"]["data_blocks"], lzma2 ? 1 : 2);
  EXPECT_EQ(json["folder"]["codec"], lzma2 ? "lzma2" : "zlib");
  // With plain lzma2 the trial on the first block chooses the filter, so the filter is checked
  // only when it is fixed by --filter or by zlib.
  if (GetParam() != "lzma2") {
    EXPECT_EQ(json["folder"]["filter"], lzma2 ? "x86-64" : "none");
    EXPECT_EQ(info.out.find("after the x86-64 filter") != std::string::npos, lzma2) << info.out;
  }
  EXPECT_EQ(json["folder"]["dictionary"], lzma2 ? 1 << 20 : 0);
  EXPECT_EQ(json["folder"]["decoder_memory"], lzma2 ? 1118208 : 40960);
  std::vector<std::string> names;
  for (const auto& e : json["folder"]["entries"]) names.push_back(e["name"]);
  // The entries come out with folders before their contents, and the non-ASCII name last, after
  // every ASCII name.
  EXPECT_EQ(names, (std::vector<std::string>{"empty folder", "setup.cmd", "sub", "sub/deeper",
                                             "sub/deeper/big.bin", "sub/empty.txt",
                                             "\xC3\xA9t\xC3\xA9.txt"}));

  const Result verified = Tool({"verify", b.dir / "inst.exe"});
  EXPECT_EQ(verified.code, 0) << verified.err;
  EXPECT_NE(verified.out.find("folder of 4 files"), std::string::npos) << verified.out;

  const Result extracted = Tool({"extract", "--folder", b.dir / "out", b.dir / "inst.exe"});
  ASSERT_EQ(extracted.code, 0) << extracted.err;
  // Each of the four files is compared byte for byte with its source; the empty folder, which has
  // no bytes, is checked as a directory.
  for (const char* name :
       {"setup.cmd", "sub/deeper/big.bin", "sub/empty.txt", "\xC3\xA9t\xC3\xA9.txt"})
    EXPECT_EQ(ReadBytes(b.dir / (std::string("out/") + name)),
              ReadBytes(b.dir / (std::string("in/") + name)))
        << name;
  EXPECT_TRUE(fs::is_directory(b.dir.Path() / "out" / "empty folder"));
}

// Usage and name faults exit with 2 and leave no output file. Damage exits with 1, as the tests
// below show.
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
TEST_P(FolderCodecs, DamagedInstallersAreRefused) {
  FolderBench b;
  ASSERT_EQ(b.Pack("in", GetParam()).code, 0);
  const Bytes sound = ReadBytes(b.dir / "inst.exe");
  // Flipped bytes lie 100 bytes, about 1 MB and about 5 MB before this point, all inside the
  // folder's blocks for the 17 MiB input.
  const std::size_t setupData = sound.size() - 40 - 1;
  for (std::size_t at : {setupData - 100, setupData - 1000000, setupData - 5000000}) {
    Bytes bent = sound;
    bent[at] ^= 0x20;
    WriteBytes(b.dir / "bent.exe", bent);
    const Result v = Tool({"verify", b.dir / "bent.exe"});
    EXPECT_EQ(v.code, 1) << at << v.err;
    const Result x = Tool({"extract", "--folder", b.dir / "out", b.dir / "bent.exe"});
    EXPECT_EQ(x.code, 1) << x.err;
    // "out" must not exist after any attempt, so each later iteration also starts with no output
    // folder.
    EXPECT_FALSE(fs::exists(b.dir.Path() / "out"));
  }
}

// An installer whose manifest names a file outside the folder, as no pack
// would write it.
TEST(FolderPack, CraftedNamesAreRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  // Each name escapes the folder, names a drive, or names a stream. The installers are built
  // directly, since pack itself would refuse these names.
  for (const char* name : {"../escaped.txt", "sub/../../escaped.txt", "C:/escaped.txt", "x:y"}) {
    Manifest m;
    m.command = "x";
    m.entries = {File("fine.txt", 2), File(name, 2)};
    // Four bytes split into two 2-byte files, with an Adler-32 for each half, so only the second
    // name is at fault.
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
    // The target is a nested out/in. The listing check shows that not even "out", or the first,
    // acceptable file, was created before the refusal.
    const Result x = Tool({"extract", "--folder", dir / "out/in", dir / "crafted.exe"});
    EXPECT_EQ(x.code, 1) << name;
    EXPECT_NE(x.err.find("entry 2"), std::string::npos) << x.err;
    EXPECT_EQ(dir.Listing(), (std::vector<std::string>{"crafted.exe"})) << name;
  }
}

}  // namespace
