// Packing speed and size: zlib as the tool packed before, libdeflate at every
// level (one thread and every core), and the other way to use every core,
// zlib pieces primed with the previous 32 KiB (deflateSetDictionary), on the
// benchmark's executable-like data, one run each, side by side.
//
//   pack_bench [MiB] [--reps N] [--pieces KiB,KiB,...] [--levels a,b,...]
//
// Times are the best of N interleaved runs (default 1).
// --pieces measures the size that independent pieces cost at each piece size
// instead. Every stream is inflated back with zlib and compared, untimed.
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchData.h"
#include "authoring/Compress.h"
#include "authoring/InstallerWriter.h"

namespace {

using authoring::Bytes;
using Clock = std::chrono::steady_clock;

// hardware_concurrency may return 0; this clamps it to 1.
unsigned Cores() { return std::max(1u, std::thread::hardware_concurrency()); }

// pigz's way: each piece a raw deflate stream primed with the 32 KiB before
// it and ended by a sync flush (an empty stored block), joined as they are.
Bytes ZlibPrimed(const Bytes& data, int level, std::size_t pieceSize, unsigned threads) {
  // Rounds up, with at least one piece so that empty data still gets a finishing piece; 64 MiB in
  // 1 MiB pieces gives 64.
  const std::size_t count = std::max<std::size_t>(1, (data.size() + pieceSize - 1) / pieceSize);
  std::vector<Bytes> parts(count);
  // Each worker claims the next piece index from this counter and writes only its own parts slot,
  // so no lock is needed.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      const std::size_t offset = i * pieceSize;
      const std::size_t size = std::min(pieceSize, data.size() - offset);
      z_stream z{};
      // windowBits -15 makes a raw deflate stream with no per-piece zlib header or trailer.
      if (deflateInit2(&z, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
      if (i > 0) {
        // Up to 32 KiB before the piece, the whole deflate window, lets matches reach back across
        // the boundary.
        const std::size_t dict = std::min<std::size_t>(offset, 32768);
        deflateSetDictionary(&z, data.data() + offset - dict, static_cast<uInt>(dict));
      }
      Bytes& out = parts[i];
      // One deflate call must take the whole piece; the 16 extra bytes leave room for the
      // sync-flush marker.
      out.resize(deflateBound(&z, size) + 16);
      z.next_in = const_cast<Bytef*>(data.data() + offset);
      z.avail_in = static_cast<uInt>(size);
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      // Only the last piece sets the final block. The others end byte-aligned on a sync flush, so
      // the joined pieces form one deflate stream.
      const int rc = deflate(&z, i + 1 == count ? Z_FINISH : Z_SYNC_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) std::abort();
      out.resize(out.size() - z.avail_out);
      deflateEnd(&z);
    }
  };
  std::vector<std::thread> workers;
  // No more threads than pieces.
  for (unsigned t = 0; t < std::min<std::size_t>(threads, count); ++t) workers.emplace_back(work);
  for (auto& w : workers) w.join();
  // 0x78 means deflate with a 32 KiB window. The second byte encodes the level class (0x01 for
  // 0–1, 0x5E for 2–5, 0x9C for 6, 0xDA for 7–9), and each choice makes the 16-bit header a
  // multiple of 31, e.g. 0x789C = 30876 = 31 × 996.
  Bytes out = {0x78, level >= 7   ? std::uint8_t{0xDA}
                     : level == 6 ? std::uint8_t{0x9C}
                                  : std::uint8_t{0x5E}};
  if (level < 2) out[1] = 0x01;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  // The zlib trailer is the Adler-32 of all the data, big-endian.
  const std::uint32_t adler = authoring::Adler32(data);
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(adler >> shift));
  return out;
}

void CheckInflates(const Bytes& stream, const Bytes& data, const std::string& what) {
  // One spare byte turns an overlong result into a size mismatch or a buffer error. Z_OK also
  // requires a complete stream.
  Bytes back(data.size() + 1);
  uLongf size = back.size();
  if (uncompress(back.data(), &size, stream.data(), stream.size()) != Z_OK || size != data.size() ||
      std::memcmp(back.data(), data.data(), data.size()) != 0)
    throw std::runtime_error(what + ": the stream does not inflate back to the data");
}

struct Row {
  std::string method;
  int level;
  unsigned threads;
  std::size_t size;
  double seconds;
};

// Only pack() is timed; verification and printing run after the clock stops. keep, when given,
// receives the stream.
Row Measure(const std::string& method, int level, unsigned threads, const Bytes& data,
            const std::function<Bytes()>& pack, Bytes* keep = nullptr) {
  const auto t0 = Clock::now();
  Bytes out = pack();
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  CheckInflates(out, data, method + " " + std::to_string(level));
  std::fprintf(stderr, "  %-34s level %2d, %u thread(s): %zu bytes, %.2f s\n", method.c_str(),
               level, threads, out.size(), s);
  const std::size_t size = out.size();
  if (keep) *keep = std::move(out);
  return {method, level, threads, size, s};
}

// Splits comma-separated integers; stol throws on a non-number.
std::vector<long> List(const char* text) {
  std::vector<long> v;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) v.push_back(std::stol(item));
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  long mib = 64;
  int reps = 1;
  std::vector<long> pieces;
  std::vector<long> levels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Any argument that is not a recognised option is read as the MiB count, and the last one wins;
  // an option with no value at the end falls through to stol.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--pieces" && i + 1 < argc)
      pieces = List(argv[++i]);
    else if (a == "--levels" && i + 1 < argc)
      levels = List(argv[++i]);
    else if (a == "--reps" && i + 1 < argc)
      reps = std::stoi(argv[++i]);
    else
      mib = std::stol(a);
  }
  bench::Corpus corpus;
  Bytes data(static_cast<std::size_t>(mib) << 20);
  corpus.Next(data.data(), data.size());
  std::fprintf(stderr, "%ld MiB of %s, %u cores\n", mib, corpus.Folder().c_str(), Cores());
  const double mb = static_cast<double>(data.size()) / 1e6;

  // For each level, the one-piece size is the baseline, and each piece size prints its relative
  // cost; 1005 bytes against 1000 prints +0.500%.
  if (!pieces.empty()) {
    std::printf("| Level | Piece | Size | vs one piece |\n|---:|---:|---:|---:|\n");
    for (long level : levels) {
      authoring::CompressOptions o;
      o.engine = authoring::Engine::Libdeflate;
      o.level = static_cast<int>(level);
      o.pieceSize = data.size();
      const Row whole = Measure("libdeflate, one piece", o.level, 1, data,
                                [&] { return authoring::Compress(data, o); });
      for (long kib : pieces) {
        o.pieceSize = static_cast<std::size_t>(kib) << 10;
        const Row r = Measure("libdeflate, " + std::to_string(kib) + " KiB pieces", o.level,
                              Cores(), data, [&] { return authoring::Compress(data, o); });
        std::printf("| %d | %ld KiB | %zu | %+.3f%% |\n", o.level, kib, r.size,
                    100.0 * (static_cast<double>(r.size) / static_cast<double>(whole.size) - 1));
      }
    }
    return 0;
  }

  // Every way, then every way again (interleaved, so that a busy moment of
  // a shared machine falls on one try of each): the best time counts.
  struct Job {
    std::string method;
    int level;
    unsigned threads;
    std::function<Bytes()> pack;
  };
  std::vector<Job> jobs;
  // Jobs are pushed in a fixed order (zlib 6, zlib 9, primed 6, primed 9, then libdeflate), which
  // the rows[1] lookup below relies on.
  for (int level : {6, 9})
    jobs.push_back({"zlib (as before)", level, 1,
                    [&, level] { return authoring::ZlibCompress(data, level); }});
  for (int level : {6, 9})
    jobs.push_back({"zlib, primed pieces", level, Cores(), [&, level] {
                      return ZlibPrimed(data, level, authoring::kPieceSize, Cores());
                    }});
  for (long level : levels) {
    for (unsigned threads : {1u, Cores()}) {
      // On one core, {1u, Cores()} names 1 twice; this drops the duplicate.
      if (threads == Cores() && threads == 1) continue;
      jobs.push_back({"libdeflate, pieces", static_cast<int>(level), threads, [&, level, threads] {
                        authoring::CompressOptions o;
                        o.engine = authoring::Engine::Libdeflate;
                        o.level = static_cast<int>(level);
                        o.threads = threads;
                        return authoring::Compress(data, o);
                      }});
    }
  }
  std::vector<Row> rows;
  // Holds the first libdeflate stream at each level; every other thread count at that level must
  // produce the same bytes.
  std::vector<Bytes> firstOfLevel(13);
  for (int rep = 0; rep < reps; ++rep) {
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      const Job& job = jobs[j];
      Bytes stream;
      const Row r = Measure(job.method, job.level, job.threads, data, job.pack, &stream);
      if (rep == 0) {
        rows.push_back(r);
        if (job.method == "libdeflate, pieces") {
          Bytes& first = firstOfLevel[static_cast<std::size_t>(job.level)];
          if (first.empty())
            first = std::move(stream);
          else if (first != stream)
            throw std::runtime_error("the output depends on the number of threads");
        }
      } else {
        // Only rep 0 pushed rows, in job order, so rows[j] belongs to jobs[j]; later reps can only
        // lower the time.
        rows[j].seconds = std::min(rows[j].seconds, r.seconds);
      }
    }
  }

  // The second job, zlib at level 9.
  const Row& zlib9 = rows[1];
  std::printf(
      "| Packing %ld MiB (best of %d) | Level | Threads | Size | Size vs zlib 9 | Speed | Speed vs "
      "zlib 9 |\n"
      "|---|---:|---:|---:|---:|---:|---:|\n",
      mib, reps);
  for (const Row& r : rows) {
    const bool isDefault = r.method == "libdeflate, pieces" && r.level == authoring::kDefaultLevel;
    // The size ratio is below 1 when smaller than zlib 9. The speed is 10^6 input bytes per
    // second, and a speed ratio above 1 means faster than zlib 9.
    std::printf("| %s%s | %d | %u | %zu | %.4f | %.1f MB/s | %.2f |\n", r.method.c_str(),
                isDefault ? " (default)" : "", r.level, r.threads, r.size,
                static_cast<double>(r.size) / static_cast<double>(zlib9.size), mb / r.seconds,
                zlib9.seconds / r.seconds);
  }
  return 0;
}
