// The streaming inflate driver: limits on both sides, chunked output with its
// Adler-32, how zlib's results map to failures, file endpoints, clean-up, and
// streams made by other encoders.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "authoring/InstallerWriter.h"
#include "core/ByteFile.h"
#include "core/Exceptions.h"
#include "core/zlib/Inflate.h"
#include "support/AllocFaults.h"
#include "support/FakePlatform.h"
#include "support/Fixtures.h"

namespace {
// Set by a test to make the interposed inflateEnd report Z_STREAM_ERROR; TearDown clears it so
// later tests see zlib's real result.
bool failInflateEnd = false;
}  // namespace

// Lets a test make the driver's inflateEnd fail after the real one has
// released zlib's state.
extern "C" int inflateEnd(z_streamp strm) {
  using Fn = int (*)(z_streamp);
  // RTLD_NEXT finds the next definition after this one, which is zlib's own, and the static looks
  // it up only once. The real function always runs first, so zlib's state is released even when a
  // failure is reported.
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "inflateEnd"));
  const int rc = real(strm);
  return failInflateEnd ? Z_STREAM_ERROR : rc;
}

namespace {

using authoring::Bytes;
using namespace core;

// A key in the fake platform's file map, not a host path.
const char* kPath = "C:\\Work\\data.bin";

class Inflate : public ::testing::Test {
 protected:
  void SetUp() override { PrepareOutOfMemory(); }
  void TearDown() override { failInflateEnd = false; }
};

// Mixed content: compressible runs and code-like bytes.
Bytes Sample(std::size_t size, unsigned seed = 7) { return fixtures::ProgramBytes(size, seed); }

// Bytes zlib cannot shrink, so the stream is about as long as the data.
Bytes Noise(std::size_t size) {
  // A xorshift32 generator from a fixed seed gives the same bytes on every run, keeping the low
  // byte of each state. With no runs for deflate to use, 100000 such bytes compress to a stream
  // just over 65536 bytes, which is two read pieces.
  Bytes out(size);
  std::uint32_t s = 0x12345678;
  for (auto& b : out) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    b = static_cast<std::uint8_t>(s);
  }
  return out;
}

// Callbacks over memory that record what the driver asks and hands out.
struct Harness {
  Bytes input;
  std::size_t pos = 0;
  std::vector<std::int32_t> readCounts;
  std::vector<std::int32_t> chunks;
  Bytes output;
  // Setting this below a chunk's size makes Write return a short count, which the driver must
  // treat as a failure.
  std::int32_t takeAtMost = 65536;  // a write takes at most this many bytes

  // Records each requested count, then copies at most what remains of the input; once the input is
  // used up it returns 0.
  static std::int32_t Read(void* buffer, std::int32_t count, void* data) {
    auto& h = *static_cast<Harness*>(data);
    h.readCounts.push_back(count);
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), h.input.size() - h.pos);
    std::memcpy(buffer, h.input.data() + h.pos, n);
    h.pos += n;
    return static_cast<std::int32_t>(n);
  }
  static std::int32_t Write(const void* buffer, std::int32_t count, void* data) {
    auto& h = *static_cast<Harness*>(data);
    h.chunks.push_back(count);
    // Returns how many bytes it took; a result smaller than count is a short write.
    std::int32_t n = std::min(count, h.takeAtMost);
    auto* b = static_cast<const std::uint8_t*>(buffer);
    h.output.insert(h.output.end(), b, b + n);
    return n;
  }
  // Passes this harness as the user data that the driver hands back to Read and Write.
  bool Run(std::uint32_t& adler) { return InflateWithCallbacks(Read, Write, this, adler); }
};

struct MemoryResult {
  bool ok;
  std::uint32_t adler;
  Bytes sink;
};

// Memory to memory; the source buffer holds exactly sourceSize bytes of the
// stream so that the sanitizer sees any read beyond them.
MemoryResult InflateMemory(const Bytes& stream, std::int32_t sourceSize, std::int32_t sinkSize) {
  // Cuts the stream to sourceSize bytes, and resize pads with zeros if sourceSize is larger, so a
  // short source holds only a prefix of the stream.
  Bytes source(stream.begin(), stream.begin() + std::min<std::size_t>(stream.size(), sourceSize));
  source.resize(static_cast<std::size_t>(sourceSize));
  // adler starts at 0xDEADBEEF so a check can see whether the driver wrote it; the sink starts
  // zeroed so bytes beyond the output can be shown untouched.
  MemoryResult r{false, 0xDEADBEEF, Bytes(static_cast<std::size_t>(sinkSize))};
  // The two false flags mark the source and the sink as plain memory rather than ByteFile objects.
  r.ok = InflateBetween(source.data(), sourceSize, false, r.sink.data(), sinkSize, false, r.adler);
  return r;
}

std::int32_t Size(const Bytes& b) { return static_cast<std::int32_t>(b.size()); }

TEST_F(Inflate, SinkLimitCutsTheOutput) {
  struct Case {
    std::size_t dataSize;
    std::int32_t sinkDelta;  // sink capacity relative to the output
    bool ok;
  } cases[] = {
      {3000, 0, true},   {3000, -1, false},   {3000, +9, true},
      {200000, 0, true}, {200000, -1, false}, {200000, -70000, false},
      {1, -1, false},    {0, 0, true},        {0, +5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dataSize << " bytes, sink " << c.sinkDelta);
    const Bytes data = Sample(c.dataSize);
    const Bytes stream = authoring::ZlibCompress(data);
    // Capacity is set against the exact output size: a delta of 0 fits and succeeds, and -1 is one
    // byte short and fails (3000 bytes into 2999, or 1 byte into 0); a positive delta leaves spare
    // room.
    const std::int32_t sinkSize = Size(data) + c.sinkDelta;
    MemoryResult r = InflateMemory(stream, Size(stream), sinkSize);
    EXPECT_EQ(r.ok, c.ok);
    // Even on failure the sink holds the first min(output, capacity) bytes, so 200000 bytes into a
    // 130000-byte sink still fill all 130000 correctly.
    const std::size_t held = std::min<std::size_t>(data.size(), sinkSize);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + held, r.sink.begin()));
    // Room beyond the output is left as it was.
    EXPECT_TRUE(std::all_of(r.sink.begin() + held, r.sink.end(), [](auto b) { return b == 0; }));
    // A failed run leaves adler as it was passed in.
    EXPECT_EQ(r.adler, c.ok ? authoring::Adler32(data) : 0xDEADBEEF);
  }
}

TEST_F(Inflate, HandsOutChunksInOrderWithAdlerOverAll) {
  const Bytes data = Sample(300000);
  Harness h;
  h.input = authoring::ZlibCompress(data);
  std::uint32_t adler = 0;
  ASSERT_TRUE(h.Run(adler));
  EXPECT_EQ(h.output, data);
  EXPECT_EQ(adler, authoring::Adler32(data));
  // 300000 bytes in chunks of at most 65536 need at least five calls, since four chunks hold only
  // 262144.
  EXPECT_GE(h.chunks.size(), 5u);
  for (auto n : h.chunks) {
    EXPECT_GE(n, 1);
    EXPECT_LE(n, 65536);
  }
  // Every read asks for the full 65536-byte buffer, whatever is left of the stream.
  for (auto n : h.readCounts) EXPECT_EQ(n, 65536);
}

TEST_F(Inflate, EmptyStreamNeverCallsWrite) {
  Harness h;
  h.input = authoring::ZlibCompress({});
  std::uint32_t adler = 0;
  ASSERT_TRUE(h.Run(adler));
  // The Adler-32 of no bytes is its starting value 1, and an empty output must not produce a
  // zero-length Write.
  EXPECT_EQ(adler, 1u);
  EXPECT_TRUE(h.chunks.empty());
}

TEST_F(Inflate, ShortWriteReturnsFalseWithoutAdler) {
  Harness h;
  h.input = authoring::ZlibCompress(Sample(5000));
  // One byte short of the 5000-byte output: the first Write is short, the driver stops after that
  // single chunk, and adler is left untouched.
  h.takeAtMost = 4999;
  std::uint32_t adler = 0xDEADBEEF;
  EXPECT_FALSE(h.Run(adler));
  EXPECT_EQ(adler, 0xDEADBEEF);
  EXPECT_EQ(h.chunks.size(), 1u);
}

TEST_F(Inflate, SourceShortOfTheStreamIsInternalErrorMinus5) {
  const Bytes stream = authoring::ZlibCompress(Sample(100000));
  // Sizes from nothing up to one byte short of the full stream; each must fail with -5, zlib's
  // Z_BUF_ERROR, and its fixed message, rather than read past the source.
  for (std::int32_t sourceSize :
       {0, 1, 2, 100, Size(stream) / 2, Size(stream) - 4, Size(stream) - 1}) {
    SCOPED_TRACE(sourceSize);
    try {
      InflateMemory(stream, sourceSize, 100000);
      ADD_FAILURE() << "no failure";
    } catch (const EZlibInternalError& e) {
      EXPECT_EQ(e.Code(), -5);
      EXPECT_EQ(e.Message(), "zlib: Internal error. Code -5");
    }
  }
}

TEST_F(Inflate, RejectedStreamsAreDataErrors) {
  const Bytes data = Sample(200000);
  const Bytes good = authoring::ZlibCompress(data);
  struct Case {
    const char* name;
    std::size_t at;
    std::uint8_t value;
  } cases[] = {
      {"header check", 1, static_cast<std::uint8_t>(good[1] ^ 1)},
      {"method 7", 0, 0x77},
      {"window 64 KiB", 0, 0x88},
      {"block type 3", 2, 0x07},
      {"trailer", good.size() - 1, static_cast<std::uint8_t>(good.back() ^ 0x80)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream = good;
    // Each case changes one byte: a bit of the header check byte, compression method 7 where
    // deflate is 8, a window field of 8 meaning 64 KiB where deflate allows 32 KiB, the first
    // block's type bits set to the reserved 3, or a bit of the Adler-32 trailer.
    stream[c.at] = c.value;
    Harness h;
    h.input = stream;
    std::uint32_t adler = 0;
    try {
      h.Run(adler);
      ADD_FAILURE() << "no failure";
    } catch (const EZlibDataError& e) {
      // Every rejection surfaces as EZlibDataError with one and the same message.
      EXPECT_EQ(e.Message(), "zlib: Compressed data is corrupted");
    }
    // What was handed out before the failing call is a true prefix.
    EXPECT_TRUE(std::equal(h.output.begin(), h.output.end(), data.begin()));
    EXPECT_LT(h.output.size(), data.size());
    // The trailer is checked only after every block has decoded, so earlier calls must already
    // have handed out output; the failing call's own output is held back, which keeps the output
    // shorter than the data even here.
    if (c.at == good.size() - 1) {
      EXPECT_GE(h.chunks.size(), 1u);  // earlier calls' output was handed out
    }
  }
}

TEST_F(Inflate, PresetDictionaryIsInternalError2) {
  const Bytes dict = Sample(1000, 3);
  const Bytes data = Sample(4000, 3);
  z_stream z{};
  ASSERT_EQ(deflateInit(&z, 9), Z_OK);
  // With a preset dictionary the stream makes inflate ask for it (Z_NEED_DICT, 2); the driver has
  // none to give and fails with that code.
  ASSERT_EQ(deflateSetDictionary(&z, dict.data(), static_cast<uInt>(dict.size())), Z_OK);
  Bytes stream(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = stream.data();
  z.avail_out = static_cast<uInt>(stream.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // total_out is the stream's real length inside the buffer sized by deflateBound.
  stream.resize(z.total_out);
  deflateEnd(&z);
  try {
    InflateMemory(stream, Size(stream), 4000);
    ADD_FAILURE() << "no failure";
  } catch (const EZlibInternalError& e) {
    EXPECT_EQ(e.Code(), 2);
  }
}

TEST_F(Inflate, ReadProcCountOutsideTheBufferIsRefused) {
  // Counts below zero or above the 65536-byte buffer must be refused with Z_STREAM_ERROR before
  // being used as a length.
  for (std::int32_t bad : {-1, 65537, INT32_MIN}) {
    // Static because a lambda without captures, which converts to the function pointer the driver
    // takes, cannot capture bad.
    static std::int32_t answer;
    answer = bad;
    auto read = [](void*, std::int32_t, void*) { return answer; };
    auto write = [](const void*, std::int32_t n, void*) { return n; };
    std::uint32_t adler = 0;
    try {
      InflateWithCallbacks(read, write, nullptr, adler);
      ADD_FAILURE() << "no failure for " << bad;
    } catch (const EZlibInternalError& e) {
      EXPECT_EQ(e.Code(), Z_STREAM_ERROR);
    }
  }
}

TEST_F(Inflate, SizesNoBufferCanHaveAreDataErrorsBeforeAnything) {
  struct Case {
    std::int32_t sourceSize, sinkSize;
    bool sinkIsFile;
  } cases[] = {
      {-1, 100, false},       {INT32_MIN, 100, true}, {10, -2, true},
      {10, INT32_MIN, false}, {10, -1, false},  // an unbounded memory sink
  };
  const Bytes stream = authoring::ZlibCompress(Sample(100));
  // -1 means no limit only for a file sink. Every other negative size, and -1 for a memory sink,
  // must be rejected before any ReadFile or WriteFile.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sourceSize << " " << c.sinkSize << " " << c.sinkIsFile);
    fake::FakePlatform p;
    p.files[kPath] = stream;
    ByteFile in = ByteFileOpen(p, kPath);
    Bytes sinkMemory(100);
    ByteFile out = ByteFileCreate(p, "C:\\Work\\out.bin");
    void* sink = c.sinkIsFile ? static_cast<void*>(&out) : sinkMemory.data();
    std::uint32_t adler = 0;
    // Reserving the fake's call log up front keeps its growth out of the allocation count that
    // follows.
    p.calls.reserve(64);
    // Counts allocations from here on without making any of them fail.
    allocfaults::Scope counting(0);
    EXPECT_THROW(InflateBetween(&in, c.sourceSize, true, sink, c.sinkSize, c.sinkIsFile, adler),
                 EZlibDataError);
    // The failure object's text is the only allocation.
    EXPECT_LE(allocfaults::Count(), 1);
    EXPECT_EQ(p.CountCalls("ReadFile"), 0);
    EXPECT_EQ(p.CountCalls("WriteFile"), 0);
  }
}

TEST_F(Inflate, FileSourceReadsNoPieceAfterTheStreamEnds) {
  struct Case {
    const char* name;
    Bytes data;
    std::size_t junk;  // bytes after the stream, inside the source limit
  } cases[] = {
      {"small stream, junk", Sample(2000), 200000},
      {"two pieces, junk", Noise(100000), 100000},
      {"two pieces, exact", Noise(100000), 0},
      {"one piece, exact", Sample(2000), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = authoring::ZlibCompress(c.data);
    const std::size_t streamSize = file.size();
    // The junk lies inside the source limit, so only the stream's own end can stop the reads.
    file.insert(file.end(), c.junk, 0xA5);
    fake::FakePlatform p;
    p.files[kPath] = file;
    ByteFile in = ByteFileOpen(p, kPath);
    Bytes sink(c.data.size());
    std::uint32_t adler = 0;
    ASSERT_TRUE(InflateBetween(&in, Size(file), true, sink.data(), Size(sink), false, adler));
    EXPECT_EQ(sink, c.data);
    EXPECT_EQ(adler, authoring::Adler32(c.data));
    // Reads must stop at the stream's end: a 2000-byte sample needs one piece even with 200000
    // bytes of junk after it, and 100000 bytes of noise need two.
    const int pieces = static_cast<int>((streamSize + 65535) / 65536);
    EXPECT_EQ(p.CountCalls("ReadFile"), pieces);
  }
}

TEST_F(Inflate, FileEndpointFailures) {
  const Bytes data = Sample(150000);
  const Bytes stream = authoring::ZlibCompress(data);
  struct Case {
    const char* name;
    std::int32_t sourceExtra;  // source limit beyond the stream
    void (*setup)(fake::FakePlatform&);
    std::int32_t ioCode;
  } cases[] = {
      // The stream ends inside the file, but the piece asked for does not.
      {"file ends before the source limit", 10, [](fake::FakePlatform&) {}, 100},
      {"read fails", 0, [](fake::FakePlatform& p) { p.FailNth("ReadFile", 1, 5); }, 5},
      {"short write", 0, [](fake::FakePlatform& p) { p.ShortNth("WriteFile", 2, 10); }, 101},
      {"write fails", 0, [](fake::FakePlatform& p) { p.FailNth("WriteFile", 1, 112); }, 112},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakePlatform p;
    p.files[kPath] = stream;
    c.setup(p);
    ByteFile in = ByteFileOpen(p, kPath);
    ByteFile out = ByteFileCreate(p, "C:\\Work\\out.bin");
    std::uint32_t adler = 0;
    try {
      // The sink size -1 sets no limit on the file sink. The fake's own codes pass through (5,
      // 112), a short write becomes 101, and a source limit 10 bytes past the file's end becomes
      // 100.
      InflateBetween(&in, Size(stream) + c.sourceExtra, true, &out, -1, true, adler);
      ADD_FAILURE() << "no failure";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.IoCode(), c.ioCode);
    }
  }
}

TEST_F(Inflate, FileSinkTakesWholeOutputOrUpToItsLimit) {
  const Bytes data = Sample(250000);
  const Bytes stream = authoring::ZlibCompress(data);
  // -1 and the exact size take all of the output; one byte less, or 65536, stop at the limit and
  // return false, yet exactly the limit's bytes are written.
  for (std::int32_t sinkSize : {-1, Size(data), Size(data) - 1, 65536}) {
    SCOPED_TRACE(sinkSize);
    fake::FakePlatform p;
    p.files[kPath] = stream;
    ByteFile in = ByteFileOpen(p, kPath);
    ByteFile out = ByteFileCreate(p, "C:\\Work\\out.bin");
    std::uint32_t adler = 0;
    const bool ok = InflateBetween(&in, Size(stream), true, &out, sinkSize, true, adler);
    const Bytes& written = p.files["C:\\Work\\out.bin"];
    if (sinkSize == -1 || sinkSize == Size(data)) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(written, data);
      EXPECT_EQ(adler, authoring::Adler32(data));
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(written, Bytes(data.begin(), data.begin() + sinkSize));
    }
  }
}

TEST_F(Inflate, FailingInflateEndReplacesTheFailureUnderWay) {
  const Bytes stream = authoring::ZlibCompress(Sample(1000));
  // Stays set for both runs: it turns a run that would succeed into Z_STREAM_ERROR, and during the
  // ReadFile failure below it is inflateEnd's failure that escapes, not the EInOutError.
  failInflateEnd = true;
  // On success.
  try {
    InflateMemory(stream, Size(stream), 1000);
    ADD_FAILURE() << "no failure";
  } catch (const EZlibInternalError& e) {
    EXPECT_EQ(e.Code(), Z_STREAM_ERROR);
  }
  // Over a file failure under way.
  fake::FakePlatform p;
  p.files[kPath] = stream;
  p.FailNth("ReadFile", 1, 5);
  ByteFile in = ByteFileOpen(p, kPath);
  Bytes sink(1000);
  std::uint32_t adler = 0;
  try {
    InflateBetween(&in, Size(stream), true, sink.data(), 1000, false, adler);
    ADD_FAILURE() << "no failure";
  } catch (const EZlibInternalError& e) {
    EXPECT_EQ(e.Code(), Z_STREAM_ERROR);
  }
}

// Each allocation in turn fails: the driver's buffers and zlib's state and
// window. Leaks show in the sanitizer build.
TEST_F(Inflate, EveryAllocationFailureIsOutOfMemory) {
  const Bytes data = Sample(100000);
  const Bytes stream = authoring::ZlibCompress(data);
  Bytes sink(data.size());
  long failures = 0;
  // n picks which allocation fails. The loop ends at the first n past the last allocation, where
  // nothing fires and the run must succeed with the right Adler-32; every earlier n must end in
  // EOutOfMemory.
  for (long n = 1;; ++n) {
    std::uint32_t adler = 0;
    bool outOfMemory = false;
    bool ok = false;
    {
      allocfaults::Scope fault(n);
      try {
        ok = InflateBetween(const_cast<std::uint8_t*>(stream.data()), Size(stream), false,
                            sink.data(), Size(sink), false, adler);
      } catch (const EOutOfMemory&) {
        outOfMemory = true;
      }
      if (!allocfaults::Fired()) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(adler, authoring::Adler32(data));
        break;
      }
    }
    EXPECT_TRUE(outOfMemory) << "allocation " << n;
    ++failures;
  }
  // At least four allocations, one each for the driver's buffers and zlib's state and window.
  EXPECT_GE(failures, 4);
}

TEST_F(Inflate, AllocatorGivesNullInsteadOfRaising) {
  allocfaults::Scope fault(1);
  // When its allocation fails, InflateAlloc returns null instead of throwing, since zlib checks
  // for null; the next allocation succeeds.
  EXPECT_EQ(InflateAlloc(nullptr, 16, 16), nullptr);
  EXPECT_TRUE(allocfaults::Fired());
  void* p = InflateAlloc(nullptr, 16, 16);
  EXPECT_NE(p, nullptr);
  InflateFree(nullptr, p);
  // ZCheck passes any other result through unchanged and turns Z_MEM_ERROR into EOutOfMemory.
  EXPECT_EQ(ZCheck(Z_MEM_ERROR + 1), Z_MEM_ERROR + 1);
  EXPECT_THROW(ZCheck(Z_MEM_ERROR), EOutOfMemory);
}

// Data with runs, text and code-like bytes across several deflate blocks.
Bytes EncoderSample() {
  // Mixed bytes, 2000 copies of one sentence, 40000 noise bytes and a 70000-byte zero run, so that
  // one stream spans blocks of differing content.
  Bytes out = Sample(150000, 11);
  const std::string text = "Vous allez installer Mon Produit. Souhaitez-vous continuer? ";
  for (int i = 0; i < 2000; ++i) out.insert(out.end(), text.begin(), text.end());
  Bytes noise = Noise(40000);
  out.insert(out.end(), noise.begin(), noise.end());
  out.insert(out.end(), 70000, 0);
  return out;
}

void ExpectInflates(const Bytes& stream, const Bytes& data) {
  MemoryResult r = InflateMemory(stream, Size(stream), Size(data));
  EXPECT_TRUE(r.ok);
  // Comparing inside EXPECT_TRUE reports a mismatch without printing both buffers.
  EXPECT_TRUE(r.sink == data);
  EXPECT_EQ(r.adler, authoring::Adler32(data));
}

TEST_F(Inflate, EveryZlibLevelAndStrategy) {
  using authoring::Strategy;
  const Bytes data = EncoderSample();
  for (Strategy s : {Strategy::Default, Strategy::Filtered, Strategy::HuffmanOnly, Strategy::Rle,
                     Strategy::Fixed}) {
    // All five strategies at all ten levels, level 0 giving stored blocks, must inflate to the
    // same data.
    for (int level = 0; level <= 9; ++level) {
      SCOPED_TRACE(testing::Message() << "strategy " << static_cast<int>(s) << " level " << level);
      ExpectInflates(authoring::ZlibCompress(data, level, s), data);
    }
  }
}

bool HaveProgram(const char* name) {
  // command -v exits with 0 only when the name resolves, so a missing encoder is skipped instead
  // of failing the test.
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs an outside encoder on data through temporary files.
Bytes EncodeWith(const std::string& command, const Bytes& data) {
  // mkdtemp replaces the XXXXXX in place with a unique name; if it fails, an empty stream comes
  // back, which the caller's size check rejects.
  char dir[] = "/tmp/inflate-test-XXXXXX";
  if (!mkdtemp(dir)) return {};
  const std::string in = std::string(dir) + "/in.bin";
  const std::string out = std::string(dir) + "/out.zz";
  {
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  Bytes stream;
  // The shell redirects the encoder's output to the file; a failing command also yields an empty
  // stream.
  if (std::system((command + " " + in + " > " + out).c_str()) == 0) {
    std::ifstream f(out, std::ios::binary);
    stream.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  std::filesystem::remove_all(dir);
  return stream;
}

TEST_F(Inflate, StreamsFromIndependentEncoders) {
  const Bytes data = EncoderSample();
  struct Case {
    const char* program;
    const char* command;
  } cases[] = {
      {"zopfli", "zopfli --zlib -c"},
      {"pigz", "pigz -z -c -1"},
      {"pigz", "pigz -z -c -9 -b 128"},
      {"pigz", "pigz -z -c -11 -b 64"},  // zopfli inside pigz, small independent blocks
  };
  int ran = 0;
  for (const auto& c : cases) {
    if (!HaveProgram(c.program)) continue;
    SCOPED_TRACE(c.command);
    const Bytes stream = EncodeWith(c.command, data);
    ASSERT_GT(stream.size(), 2u);
    // The low nibble of a zlib stream's first byte is method 8; a gzip stream starts with 0x1F,
    // whose low nibble is 15.
    EXPECT_EQ(stream[0] & 0x0F, 8);  // a zlib header, not gzip
    ExpectInflates(stream, data);
    ++ran;
  }
  // The skip comes only after every case has been tried, so any encoder that is installed still
  // runs.
  if (ran == 0) GTEST_SKIP() << "neither zopfli nor pigz is installed";
}

}  // namespace
