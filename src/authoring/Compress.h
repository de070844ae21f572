// The zlib streams of an installer, written by zlib or, where the build has
// it, by libdeflate (faster at the same level, smaller at its top levels).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace authoring {

using Bytes = std::vector<std::uint8_t>;

// Called now and then during long work with the bytes done of the total.
using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

// zlib's own strategies, plus Z_FIXED.
enum class Strategy { Default, Filtered, HuffmanOnly, Rle, Fixed };

enum class Engine { Zlib, Libdeflate };

#ifdef AUTHORING_HAVE_LIBDEFLATE
constexpr bool kHaveLibdeflate = true;
constexpr Engine kDefaultEngine = Engine::Libdeflate;
// The fastest level whose output is no larger than zlib's level 9 on program
// files (doc/measurements.md, "2026-12-13: packing", has the figures).
constexpr int kDefaultLevel = 5;
#else
constexpr bool kHaveLibdeflate = false;
constexpr Engine kDefaultEngine = Engine::Zlib;
constexpr int kDefaultLevel = 9;
#endif

constexpr int MaxLevel(Engine e) { return e == Engine::Libdeflate ? 12 : 9; }

// libdeflate deflates data of more than one piece as independent pieces of
// this size, on several threads, joined into one stream; the output then
// depends on the data, the engine and the level only, never on the threads.
constexpr std::size_t kPieceSize = std::size_t{4} << 20;

struct CompressOptions {
  Engine engine = kDefaultEngine;
  int level = kDefaultLevel;  // 0 to MaxLevel(engine)
  unsigned threads = 0;       // 0: one per processor
  std::size_t pieceSize = kPieceSize;
};

// A complete zlib stream (15-bit window) of data, by zlib itself, on one
// thread.
Bytes ZlibCompress(const Bytes& data, int level = 9, Strategy strategy = Strategy::Default,
                   const ProgressFn& progress = {});

// A complete zlib stream of data (15-bit window). zlib deflates the whole
// data as one stream (ZlibCompress), on one thread. Raises std::bad_alloc
// when memory runs out, std::runtime_error on any other failure.
Bytes Compress(const Bytes& data, const CompressOptions& options, const ProgressFn& progress = {});

}  // namespace authoring
