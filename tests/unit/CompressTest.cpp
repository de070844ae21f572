// Deflating for pack: libdeflate pieces joined into one zlib stream that zlib
// inflates back, the same bytes whatever the number of threads, and the walk
// over a deflate stream's blocks that the join relies on.
#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <random>
#include <stdexcept>

#include "authoring/Compress.h"
#include "authoring/DeflateJoin.h"
#include "support/Fixtures.h"

namespace {

using authoring::Bytes;

// The buffer is one byte larger than expected, so output that runs long shows as a size mismatch
// instead of being cut off. Any zlib error throws.
Bytes Inflated(const Bytes& stream, std::size_t expected) {
  Bytes out(expected + 1);
  uLongf size = out.size();
  const int rc = uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size()));
  if (rc != Z_OK) throw std::runtime_error("uncompress: " + std::to_string(rc));
  out.resize(size);
  return out;
}

// The same seed always gives the same bytes. Each 32-bit output of mt19937 is truncated to its low
// byte.
Bytes RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

// Program-like bytes with runs of incompressible ones (which libdeflate
// stores) and of one repeated byte.
Bytes MixedBytes(std::size_t size) {
  // The data cycles through 50000-byte phases. For example, i = 60000 is phase 1 (random noise),
  // and i = 120000 is phase 2 (the 0x90 run).
  Bytes out = fixtures::ProgramBytes(size, 3);
  const Bytes noise = RandomBytes(size, 4);
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t phase = (i / 50000) % 3;
    if (phase == 1) out[i] = noise[i];
    if (phase == 2) out[i] = 0x90;
  }
  return out;
}

// A raw deflate stream from zlib, with one of its strategies.
Bytes ZlibRaw(const Bytes& data, int level, int strategy) {
  // windowBits -15 makes a raw deflate stream, with no zlib header and no Adler-32 trailer.
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK)
    throw std::runtime_error("init");
  // deflateBound plus some slack lets one Z_FINISH call finish the stream. Anything short of
  // Z_STREAM_END throws.
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// This is the raw inflate that matches ZlibRaw, with the same extra byte for detecting output that
// runs long.
Bytes InflatedRaw(const Bytes& stream, std::size_t expected) {
  z_stream z{};
  inflateInit2(&z, -15);
  Bytes out(expected + 1);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  // The state is freed before the result is checked, so it is released on the throwing path too.
  inflateEnd(&z);
  // Z_STREAM_END is returned only once a final block has been inflated.
  if (rc != Z_STREAM_END) throw std::runtime_error("inflate: " + std::to_string(rc));
  out.resize(out.size() - z.avail_out);
  return out;
}

// The one-thread result is the reference. Progress must never go backwards, must always report the
// full total and must end at the data size. Two and seven threads must then give identical bytes.
TEST(Compress, PiecesJoinIntoOneStreamThatInflatesBackWhateverTheThreads) {
  if (!authoring::kHaveLibdeflate) GTEST_SKIP() << "no libdeflate in this build";
  struct Case {
    const char* name;
    Bytes data;
    std::size_t pieceSize;
    int level;
  };
  // For example, 1000001 bytes in 200000-byte pieces gives five full pieces and a 1-byte last one.
  // 5000 bytes in 64-byte pieces gives 78 full pieces and an 8-byte last one.
  const Case cases[] = {
      {"several pieces and a short last one", MixedBytes(1000001), 200000, 6},
      {"pieces of exactly the piece size", MixedBytes(600000), 200000, 1},
      {"one byte past one piece", fixtures::ProgramBytes(65537), 65536, 12},
      {"stored (level 0)", MixedBytes(300000), 100000, 0},
      {"incompressible", RandomBytes(250000, 9), 100000, 9},
      {"tiny pieces (fixed codes)", fixtures::ProgramBytes(5000), 64, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    authoring::CompressOptions o;
    o.engine = authoring::Engine::Libdeflate;
    o.level = c.level;
    o.pieceSize = c.pieceSize;
    o.threads = 1;
    std::uint64_t lastDone = 0;
    const Bytes one = authoring::Compress(c.data, o, [&](std::uint64_t done, std::uint64_t total) {
      EXPECT_GE(done, lastDone);
      EXPECT_EQ(total, c.data.size());
      lastDone = done;
    });
    EXPECT_EQ(lastDone, c.data.size());
    EXPECT_EQ(Inflated(one, c.data.size()), c.data);
    for (unsigned threads : {2u, 7u}) {
      o.threads = threads;
      EXPECT_EQ(authoring::Compress(c.data, o), one) << threads << " threads";
    }
  }
}

// The last pieces may finish while a progress report runs, when nobody
// waits for their notice: Compress must still return. A report slower than
// the pieces makes that the usual order.
TEST(Compress, AReportSlowerThanThePiecesStillEnds) {
  if (!authoring::kHaveLibdeflate) GTEST_SKIP() << "no libdeflate in this build";
  const Bytes data = MixedBytes(64 * 1024);
  authoring::CompressOptions o;
  o.engine = authoring::Engine::Libdeflate;
  o.level = 1;
  o.pieceSize = 4096;
  o.threads = 2;
  // The promise is shared and the data and options are captured by copy. This lets the detached
  // thread outlive this test's stack if Compress never returns.
  auto promise = std::make_shared<std::promise<Bytes>>();
  std::future<Bytes> result = promise->get_future();
  std::thread([promise, data, o] {
    // Each report sleeps 20 ms. With 16 pieces of 4096 bytes, the pieces usually finish while a
    // report is still sleeping.
    promise->set_value(authoring::Compress(data, o, [](std::uint64_t, std::uint64_t) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }));
  }).detach();
  if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "Compress waits for pieces that have all finished";
    // std::_Exit does not flush stdio, so the failure message is flushed first.
    std::fflush(stdout);
    std::_Exit(1);  // the stuck thread would keep the process from ending
  }
  EXPECT_EQ(Inflated(result.get(), data.size()), data);
}

// Every level from 0 to 12 is tried with each engine that is built in. A level above the engine's
// maximum must throw.
TEST(Compress, EachEngineAndLevelMakesAStreamOfTheData) {
  const Bytes data = fixtures::ProgramBytes(100000, 5);
  for (int level = 0; level <= 12; ++level) {
    for (auto engine : {authoring::Engine::Zlib, authoring::Engine::Libdeflate}) {
      if (engine == authoring::Engine::Libdeflate && !authoring::kHaveLibdeflate) continue;
      authoring::CompressOptions o;
      o.engine = engine;
      o.level = level;
      if (level > authoring::MaxLevel(engine)) {
        EXPECT_THROW(authoring::Compress(data, o), std::runtime_error) << level;
        continue;
      }
      const Bytes stream = authoring::Compress(data, o);
      EXPECT_EQ(Inflated(stream, data.size()), data) << level;
      if (engine == authoring::Engine::Zlib) {  // zlib's own bytes, as before libdeflate
        EXPECT_EQ(stream, authoring::ZlibCompress(data, level)) << level;
      }
    }
  }
  authoring::CompressOptions o;
  // Default options on empty input must still give a valid stream. The 1-byte buffer from Inflated
  // catches any stray output.
  EXPECT_EQ(Inflated(authoring::Compress({}, o), 0), Bytes());
}

TEST(DeflateJoin, StreamsOfEveryBlockKindJoinAndInflate) {
  // zlib's strategies give stored, fixed-code and dynamic-code blocks, and
  // streams that end at any bit of their last byte.
  const Bytes a = MixedBytes(200000);
  const Bytes b = fixtures::ProgramBytes(70000, 2);
  const Bytes tail = fixtures::ProgramBytes(333, 8);
  for (int level : {0, 1, 9}) {
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE}) {
      SCOPED_TRACE("level " + std::to_string(level) + ", strategy " + std::to_string(strategy));
      Bytes joined;
      Bytes expected;
      for (const Bytes* part : {&a, &b, &tail}) {
        const Bytes raw = ZlibRaw(*part, level, strategy);
        const authoring::DeflateEnd end = authoring::WalkDeflate(raw.data(), raw.size());
        // The end bit, rounded up to whole bytes, must be the stream's length. For example, endBit
        // 8001 gives 1001 bytes.
        EXPECT_EQ((end.endBit + 7) / 8, raw.size());
        // Deflate packs its bits starting from the least significant bit of each byte. This
        // extracts the BFINAL bit of the final block header, which must be set.
        EXPECT_EQ(raw[end.finalHeaderBit / 8] >> (end.finalHeaderBit % 8) & 1, 1);
        authoring::AppendNonFinal(joined, raw.data(), raw.size());
        expected.insert(expected.end(), part->begin(), part->end());
      }
      // AppendNonFinal leaves every joined block non-final, so an empty stream with its own final
      // block closes the join.
      const Bytes last = ZlibRaw({}, level, strategy);  // an empty final stream
      joined.insert(joined.end(), last.begin(), last.end());
      EXPECT_EQ(InflatedRaw(joined, expected.size()), expected);
    }
  }
}

TEST(DeflateJoin, MalformedStreamsAreRefused) {
  const Bytes raw = ZlibRaw(fixtures::ProgramBytes(20000), 9, Z_DEFAULT_STRATEGY);
  struct Case {
    const char* name;
    Bytes bytes;
  };
  Bytes reserved = raw;
  // Setting bits 1 and 2 of the first byte makes the first block's BTYPE 11, the reserved type.
  reserved[0] |= 6;  // block type 3
  Bytes badStored = ZlibRaw(RandomBytes(100, 1), 0, Z_DEFAULT_STRATEGY);
  // In this level 0 stream, bytes 1-2 hold LEN and bytes 3-4 hold NLEN. Flipping one bit of byte 3
  // breaks the rule that NLEN is the complement of LEN.
  badStored[3] ^= 1;  // NLEN no longer the complement of LEN
  // The last case is a single empty stored block with BFINAL clear, followed by end of data.
  const Case cases[] = {
      {"empty", {}},
      {"cut short", Bytes(raw.begin(), raw.end() - 3)},
      {"reserved block type", reserved},
      {"stored length and complement disagree", badStored},
      {"no final block", {0x00, 0x00, 0x00, 0xFF, 0xFF}},
  };
  for (const auto& c : cases)
    EXPECT_THROW(authoring::WalkDeflate(c.bytes.data(), c.bytes.size()), std::runtime_error)
        << c.name;
}

}  // namespace
