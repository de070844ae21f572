// Checksummed blocks: stored and deflated data, every header field bent, the
// data checks, truncated files and sizes no block can have.
#include <gtest/gtest.h>

#include <climits>

#include "authoring/InstallerWriter.h"
#include "core/ByteFile.h"
#include "core/Exceptions.h"
#include "core/Struct.h"
#include "core/zlib/CheckedBlock.h"
#include "support/FakePlatform.h"
#include "support/Fixtures.h"

namespace {

using authoring::BlockSpec;
using authoring::Bytes;
using namespace core;

// Only the data and the deflate flag are set; every other field keeps the default that BlockSpec
// gives it.
BlockSpec Stored(const Bytes& data) {
  BlockSpec b;
  b.data = data;
  b.deflate = false;
  return b;
}

// The deflate flag keeps its default here, and the cases below treat that default as deflated.
// Level 9 applies unless a case passes another level, as the level 0 case does.
BlockSpec Deflated(const Bytes& data, int level = 9) {
  BlockSpec b;
  b.data = data;
  b.level = level;
  return b;
}

using Reader = fixtures::OpenedFile;

// Takes a by value, so the caller's bytes stay unchanged and the appended copy is returned.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ReadCheckedBlock takes a 32-bit count. Every size in this file is at most 200000 bytes, so the
// narrowing cannot overflow.
std::int32_t Size(const Bytes& b) { return static_cast<std::int32_t>(b.size()); }

// Each block is followed by a stored 500-byte block and then 70000 bytes of 0xEE. A reader that
// went past the first block's end would meet real bytes rather than end of file, and its mistake
// would show in the position check or in the second read.
TEST(CheckedBlock, ReadsStoredAndDeflatedBlocksBackToBack) {
  const Bytes small = fixtures::ProgramBytes(300, 2);
  // At 200000 bytes the data spans several chunks of the reader ("several chunks"), while the
  // 300-byte data fits in one.
  const Bytes large = fixtures::ProgramBytes(200000, 3);
  struct Case {
    const char* name;
    BlockSpec block;
  } cases[] = {
      {"stored, empty", Stored({})},
      {"stored", Stored(small)},
      {"deflated", Deflated(small)},
      {"deflated, level 0", Deflated(large, 0)},
      {"deflated, several chunks", Deflated(large)},
      {"deflated, empty", Deflated({})},
  };
  const Bytes next = fixtures::ProgramBytes(500, 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes first = authoring::EncodeBlock(c.block);
    Reader r(Concat(Concat(first, authoring::EncodeBlock(Stored(next))), Bytes(70000, 0xEE)));
    Bytes buffer(c.block.data.size());
    ReadCheckedBlock(r.f, buffer.data(), Size(buffer));
    EXPECT_EQ(buffer, c.block.data);
    // After the read, the position must be exactly the encoded length of the first block: no byte
    // of the next block may be used up.
    EXPECT_EQ(ByteFilePos(r.f), Size(first));
    // An empty stored block has no data bytes to read, so the two header reads must be all there
    // is.
    if (c.block.data.empty() && !c.block.deflate) {
      EXPECT_EQ(r.Reads(), 2);  // the header only
    }
    // The file stands at the next block.
    Bytes second(next.size());
    ReadCheckedBlock(r.f, second.data(), Size(second));
    EXPECT_EQ(second, next);
  }
}

// Both the lowest and the highest bit of each header byte are flipped, for both kinds of block.
// Each flip must throw after exactly the two header reads, so a damaged header never leads to
// reading or inflating data.
TEST(CheckedBlock, AnyBentHeaderByteFailsBeforeTheData) {
  const Bytes data = fixtures::ProgramBytes(1000, 5);
  for (bool deflate : {false, true}) {
    const Bytes good = authoring::EncodeBlock(deflate ? Deflated(data) : Stored(data));
    for (int at = 0; at < kBlockHeaderSize; ++at) {
      for (std::uint8_t flip : {0x01, 0x80}) {
        SCOPED_TRACE(testing::Message() << "deflate " << deflate << " byte " << at);
        Bytes bent = good;
        bent[at] ^= flip;
        Reader r(bent);
        Bytes buffer(data.size());
        EXPECT_THROW(ReadCheckedBlock(r.f, buffer.data(), Size(buffer)), EZlibDataError);
        EXPECT_EQ(r.Reads(), 2);
      }
    }
  }
}

// The block holds 1000 bytes, and the caller asks for 0, 999 or 1001. The mismatch must be caught
// from the header alone, leaving the file at kBlockHeaderSize.
TEST(CheckedBlock, CountOtherThanUnpackedSizeReadsNoData) {
  const Bytes data = fixtures::ProgramBytes(1000, 5);
  for (bool deflate : {false, true}) {
    for (std::int32_t count : {0, 999, 1001}) {
      Reader r(authoring::EncodeBlock(deflate ? Deflated(data) : Stored(data)));
      Bytes buffer(static_cast<std::size_t>(count));
      EXPECT_THROW(ReadCheckedBlock(r.f, buffer.data(), count), EZlibDataError);
      EXPECT_EQ(r.Reads(), 2);
      EXPECT_EQ(ByteFilePos(r.f), kBlockHeaderSize);
    }
  }
}

TEST(CheckedBlock, DataThatDisagreesWithTheHeader) {
  const Bytes data = fixtures::ProgramBytes(1000, 6);
  // longer has 1001 bytes and shorter has 995, so the stream gives one byte more or five bytes
  // fewer than the header's 1000.
  const Bytes longer = Concat(data, {0x42});
  const Bytes shorter(data.begin(), data.end() - 5);
  Bytes corruptStream = authoring::ZlibCompress(data);
  // Flipping every bit of the middle byte damages the compressed stream itself.
  corruptStream[corruptStream.size() / 2] ^= 0xFF;
  struct Case {
    const char* name;
    BlockSpec block;
    bool accepted;
    std::size_t written;  // bytes of data the buffer must hold
  } cases[] = {
      {"stored, wrong data Adler",
       [&] {
         auto b = Stored(data);
         b.dataAdler = 7;
         return b;
       }(),
       false, 1000},
      {"deflated, wrong data Adler",
       [&] {
         auto b = Deflated(data);
         // Adding one always gives a value that differs from the true checksum, even when the sum
         // wraps around.
         b.dataAdler = authoring::Adler32(data) + 1;
         return b;
       }(),
       false, 1000},
      {"deflated, one byte too many",
       [&] {
         auto b = Deflated(longer);
         // The header claims 1000 bytes, but the stream inflates to 1001.
         b.unpackedSize = 1000;
         return b;
       }(),
       false, 1000},
      // The rest of the buffer would go unwritten and be read as data.
      {"deflated, fewer bytes with their Adler",
       [&] {
         auto b = Deflated(shorter);
         b.unpackedSize = 1000;
         return b;
       }(),
       false, 995},
      {"deflated, corrupt stream",
       [&] {
         auto b = Deflated(data);
         b.stream = corruptStream;
         return b;
       }(),
       false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(authoring::EncodeBlock(c.block));
    // Filling with 0xEE lets bytes that were never written be told apart from data.
    Bytes buffer(1000, 0xEE);
    if (c.accepted)
      EXPECT_NO_THROW(ReadCheckedBlock(r.f, buffer.data(), 1000));
    else
      EXPECT_THROW(ReadCheckedBlock(r.f, buffer.data(), 1000), EZlibDataError);
    // Only the first `written` bytes are checked. In the corrupt-stream case `written` is 0, so
    // nothing is required of the buffer.
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.written, data.begin()));
    if (c.accepted) {
      EXPECT_TRUE(
          std::all_of(buffer.begin() + c.written, buffer.end(), [](auto b) { return b == 0xEE; }));
    }
  }
}

// The stored block is cut at 10 bytes, inside its header, and at 16 bytes, where the header is
// whole but no data follows. Both ends of the file must give the I/O failure.
TEST(CheckedBlock, TruncatedBlocks) {
  const Bytes data = fixtures::ProgramBytes(1000, 8);
  const Bytes stored = authoring::EncodeBlock(Stored(data));
  const Bytes deflated = authoring::EncodeBlock(Deflated(data));
  const Bytes stream = authoring::ZlibCompress(data);
  // The stream is whole in the file, but PackedSize stops short of it.
  BlockSpec cutByPackedSize = Deflated(data);
  // The whole stream is in the file, but PackedSize lets only all but its last 3 bytes reach zlib.
  // zlib then cannot finish and reports Z_BUF_ERROR, which is -5.
  cutByPackedSize.packedSize = Size(stream) - 3;
  struct Case {
    const char* name;
    Bytes file;
    int kind;  // 0: I/O error 100, 1: internal error -5
  } cases[] = {
      {"inside the header", Bytes(stored.begin(), stored.begin() + 10), 0},
      {"after the header", Bytes(stored.begin(), stored.begin() + 16), 0},
      {"inside stored data", Bytes(stored.begin(), stored.end() - 1), 0},
      {"inside the stream", Bytes(deflated.begin(), deflated.end() - 1), 0},
      {"stream cut by PackedSize", authoring::EncodeBlock(cutByPackedSize), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(c.file);
    Bytes buffer(data.size());
    // An exception of any other type escapes this try block and fails the test. Returning normally
    // fails it too, through ADD_FAILURE.
    try {
      ReadCheckedBlock(r.f, buffer.data(), Size(buffer));
      ADD_FAILURE() << "no failure";
    } catch (const EInOutError& e) {
      EXPECT_EQ(c.kind, 0);
      EXPECT_EQ(e.IoCode(), 100);
    } catch (const EZlibInternalError& e) {
      EXPECT_EQ(c.kind, 1);
      EXPECT_EQ(e.Code(), -5);
    }
  }
}

// Negative packed sizes pass the header checks but must still be refused after the two header
// reads.
TEST(CheckedBlock, SizesNoBlockCanHave) {
  const Bytes data = fixtures::ProgramBytes(100, 9);
  // Header checksums are sound in every case; only the meaning is wrong.
  for (std::int32_t packed : {-2, -1000, INT_MIN}) {
    SCOPED_TRACE(packed);
    BlockSpec b = Deflated(data);
    b.packedSize = packed;
    Reader r(authoring::EncodeBlock(b));
    Bytes buffer(data.size());
    EXPECT_THROW(ReadCheckedBlock(r.f, buffer.data(), Size(buffer)), EZlibDataError);
    EXPECT_EQ(r.Reads(), 2);
  }
  // A negative count that equals the header's unpacked size must be refused with no read at all. A
  // 1-byte buffer is enough because nothing may be written.
  for (std::int32_t count : {-1, -5, INT_MIN}) {
    SCOPED_TRACE(count);
    for (bool deflate : {false, true}) {
      BlockSpec b = deflate ? Deflated(data) : Stored(data);
      b.unpackedSize = count;
      Reader r(authoring::EncodeBlock(b));
      std::uint8_t buffer[1];
      EXPECT_THROW(ReadCheckedBlock(r.f, buffer, count), EZlibDataError);
      EXPECT_EQ(r.Reads(), 0);
    }
  }
}

}  // namespace
