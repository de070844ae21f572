#include "Compress.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#ifdef AUTHORING_HAVE_LIBDEFLATE
#include <libdeflate.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "DeflateJoin.h"
#endif

namespace authoring {

namespace {

int ZlibStrategy(Strategy s) {
  switch (s) {
    case Strategy::Filtered: return Z_FILTERED;
    case Strategy::HuffmanOnly: return Z_HUFFMAN_ONLY;
    case Strategy::Rle: return Z_RLE;
    case Strategy::Fixed: return Z_FIXED;
    default: return Z_DEFAULT_STRATEGY;
  }
}

#ifdef AUTHORING_HAVE_LIBDEFLATE

class Compressor {
 public:
  explicit Compressor(int level) : c_(libdeflate_alloc_compressor(level)) {
    if (!c_) throw std::bad_alloc();
  }
  ~Compressor() { libdeflate_free_compressor(c_); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // Raw deflate, or the zlib format around it. The output is built in a
  // buffer of the worst-case size kept for the next call and copied out at
  // its own size, so that many pieces held at once take no more than they need.
  Bytes Deflate(const std::uint8_t* data, std::size_t size, bool zlib) {
    scratch_.resize(zlib ? libdeflate_zlib_compress_bound(c_, size)
                         : libdeflate_deflate_compress_bound(c_, size));
    const std::size_t n =
        zlib ? libdeflate_zlib_compress(c_, data, size, scratch_.data(), scratch_.size())
             : libdeflate_deflate_compress(c_, data, size, scratch_.data(), scratch_.size());
    if (n == 0) throw std::runtime_error("libdeflate: the output exceeds its bound");
    return Bytes(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(n));
  }

 private:
  libdeflate_compressor* c_;
  Bytes scratch_;
};

// The zlib header libdeflate writes for a level.
void AppendZlibHeader(Bytes& out, int level) {
  const unsigned flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  const unsigned cmf = 0x78;  // deflate, 32 KiB window
  unsigned flg = flevel << 6;
  flg += 31 - (cmf * 256 + flg) % 31;
  out.push_back(static_cast<std::uint8_t>(cmf));
  out.push_back(static_cast<std::uint8_t>(flg));
}

// Pieces deflated on worker threads, joined in order on this one. Each
// worker keeps one compressor; the main thread reports progress as pieces
// come in and rethrows the first failure.
Bytes DeflatePieces(const Bytes& data, const CompressOptions& o, const ProgressFn& progress) {
  const std::size_t count = (data.size() + o.pieceSize - 1) / o.pieceSize;
  struct Piece {
    Bytes raw;
    std::uint32_t adler = 1;
  };
  std::vector<Piece> pieces(count);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t finished = 0;
  std::uint64_t bytesDone = 0;
  std::exception_ptr failure;

  auto work = [&] {
    try {
      Compressor c(o.level);
      for (;;) {
        const std::size_t i = next.fetch_add(1);
        if (i >= count || stop) break;
        const std::size_t offset = i * o.pieceSize;
        const std::size_t size = std::min(o.pieceSize, data.size() - offset);
        Piece& piece = pieces[i];
        piece.raw = c.Deflate(data.data() + offset, size, false);
        piece.adler = libdeflate_adler32(1, data.data() + offset, size);
        std::lock_guard<std::mutex> lock(mutex);
        ++finished;
        bytesDone += size;
        changed.notify_all();
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      if (!failure) failure = std::current_exception();
      stop = true;
      changed.notify_all();
    }
  };

  unsigned threads = o.threads ? o.threads : std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, count));
  std::vector<std::thread> workers;
  try {
    for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work);
  } catch (...) {
    stop = true;
    for (auto& w : workers) w.join();
    throw;
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      // Decided before the report: the pieces that finish while it runs
      // would otherwise end the loop unreported, short of the whole.
      const bool over = finished == count || failure;
      if (progress) {
        const std::uint64_t done = bytesDone;
        lock.unlock();
        progress(done, data.size());
        lock.lock();
      }
      if (over) break;
      // Pieces that finished while the report ran told no one: look again
      // rather than wait for a notice that may never come.
      if (finished == count || failure) continue;
      changed.wait(lock);
    }
  }
  for (auto& w : workers) w.join();
  if (failure) std::rethrow_exception(failure);

  std::size_t total = 6;
  for (const auto& piece : pieces) total += piece.raw.size() + 5;
  Bytes out;
  out.reserve(total);
  AppendZlibHeader(out, o.level);
  std::uint32_t adler = 1;
  for (std::size_t i = 0; i < count; ++i) {
    Piece& piece = pieces[i];
    if (i + 1 < count)
      AppendNonFinal(out, piece.raw.data(), piece.raw.size());
    else
      out.insert(out.end(), piece.raw.begin(), piece.raw.end());
    const std::size_t size = std::min(o.pieceSize, data.size() - i * o.pieceSize);
    adler =
        static_cast<std::uint32_t>(adler32_combine(adler, piece.adler, static_cast<z_off_t>(size)));
    Bytes().swap(piece.raw);
  }
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(adler >> shift));
  return out;
}

#endif

}  // namespace

Bytes ZlibCompress(const Bytes& data, int level, Strategy strategy, const ProgressFn& progress) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (deflateInit2(&z, level, Z_DEFLATED, 15, 9, ZlibStrategy(strategy)) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  Bytes out;
  try {
    out.resize(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
    // Fed in slices: zlib counts in 32 bits, and progress can be told between.
    constexpr std::size_t kSlice = 1 << 20;
    std::size_t fed = 0;
    std::size_t produced = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      const std::size_t piece = std::min(kSlice, data.size() - fed);
      z.next_in = const_cast<Bytef*>(data.data() + fed);
      z.avail_in = static_cast<uInt>(piece);
      const bool last = fed + piece == data.size();
      do {
        if (produced == out.size()) out.resize(out.size() + kSlice);
        const std::size_t room = std::min(out.size() - produced, kSlice);
        z.next_out = out.data() + produced;
        z.avail_out = static_cast<uInt>(room);
        rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
          throw std::runtime_error("deflate failed");
        produced += room - z.avail_out;
      } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
      fed += piece;
      if (progress) progress(fed, data.size());
    }
    out.resize(produced);
  } catch (...) {
    deflateEnd(&z);
    throw;
  }
  deflateEnd(&z);
  return out;
}

Bytes Compress(const Bytes& data, const CompressOptions& o, const ProgressFn& progress) {
  if (o.level < 0 || o.level > MaxLevel(o.engine))
    throw std::runtime_error("compression level " + std::to_string(o.level) + " out of range");
  if (o.engine == Engine::Zlib) return ZlibCompress(data, o.level, Strategy::Default, progress);
#ifdef AUTHORING_HAVE_LIBDEFLATE
  if (o.pieceSize == 0) throw std::runtime_error("compression piece size of zero");
  if (data.size() > o.pieceSize) return DeflatePieces(data, o, progress);
  Bytes out = Compressor(o.level).Deflate(data.data(), data.size(), true);
  if (progress) progress(data.size(), data.size());
  return out;
#else
  throw std::runtime_error("this build has no libdeflate");
#endif
}

}  // namespace authoring
