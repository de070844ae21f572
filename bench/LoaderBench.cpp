// The loader's benchmarks. Each command prints a line of "key=value" pairs
// that scripts/bench.sh gathers into one table; nothing here passes or fails
// on a time.
//
//   stream OUT SIZE_MIB [--prefix FILE] [--level N]
//       a zlib stream of SIZE_MIB MiB of executable-like bytes (OUT.info
//       beside it holds packed size, size and Adler-32)
//   installer OUT LOADER STREAM [--secondary-mib N] [--prompt]
//       an installer around LOADER with STREAM as its setup program
//   throughput STREAM WORKDIR [--reps N] [--only ours|memory|zlib|libdeflate]
//       InflateBetween file to file (as the loader extracts) and memory to
//       memory, zlib's inflate in memory with one buffer, libdeflate
//       whole-buffer; best and median of N each, interleaved
//   rss STREAM WORKDIR
//       one file-to-file extraction; the process's peak resident memory
//   check INSTALLER [--runs N]
//       the check phase alone (table, identifiers, header block): its time
//       and every byte it reads
//   folder OUT SIZE_MB FILES
//       a folder for the generic setup program: FILES files of SIZE_MB MB
//       (10^6 bytes) of executable-like bytes in all, 100 to a subfolder,
//       their sizes drawn from a fixed sequence (the same arguments give
//       the same files on the same machine)
//   identity [IMAGE] [--icons N] [--runs N]
//       the host tool's read of an image's identity (ReadIdentity) where an
//       icon group of N entries, all naming the last of N icons, meets N
//       icons (default 65535, the most a group holds); or that of IMAGE's
//       resources (a loader or an installer)
#include <libdeflate.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchData.h"
#include "authoring/Identity.h"
#include "authoring/InstallerWriter.h"
#include "core/ByteFile.h"
#include "core/Exceptions.h"
#include "core/PayloadCheck.h"
#include "core/SetupEnt.h"
#include "core/zlib/Inflate.h"
#include "platform/HostPlatform.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Time(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return Seconds(Clock::now() - t0);
}

struct Args {
  std::vector<std::string> positional;
  std::string Option(const std::string& name, const std::string& fallback) const {
    for (std::size_t i = 0; i + 1 < options.size(); ++i)
      if (options[i] == name) return options[i + 1];
    return fallback;
  }
  bool Flag(const std::string& name) const {
    return std::find(options.begin(), options.end(), name) != options.end();
  }
  std::vector<std::string> options;
};

Args Parse(int argc, char** argv) {
  Args a;
  for (int i = 2; i < argc; ++i) {
    std::string s = argv[i];
    if (s.rfind("--", 0) == 0) {
      a.options.push_back(s);
      if (s != "--prompt" && i + 1 < argc) a.options.push_back(argv[++i]);
    } else {
      a.positional.push_back(s);
    }
  }
  return a;
}

const std::string& Need(const Args& a, std::size_t i, const char* what) {
  if (i >= a.positional.size()) throw std::runtime_error(std::string("missing ") + what);
  return a.positional[i];
}

long PeakRssKiB() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;  // KiB on Linux
}

long CurrentRssKiB() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The loader's extraction step: the stream file (positioned at its start,
// as the own file is at ProgramOffset) inflated into a new file.
std::uint32_t ExtractFileToFile(platform::FileApi& p, const std::string& streamPath,
                                const bench::StreamInfo& info, const std::string& outPath) {
  core::ByteFile own = core::ByteFileOpen(p, streamPath);
  core::ByteFile out = core::ByteFileCreate(p, outPath);
  std::uint32_t adler = 0;
  const bool whole = core::InflateBetween(&own, static_cast<std::int32_t>(info.packedSize), true,
                                          &out, static_cast<std::int32_t>(info.size), true, adler);
  core::ByteFileClose(out);
  core::ByteFileClose(own);
  if (!whole || adler != info.adler) throw std::runtime_error("extraction gave wrong data");
  return adler;
}

int CmdFolder(const Args& a) {
  const std::string out = Need(a, 0, "output folder");
  const std::int64_t total = std::stoll(Need(a, 1, "size in MB")) * 1000000;
  const std::int64_t files = std::stoll(Need(a, 2, "number of files"));
  if (files < 1 || total < files) throw std::runtime_error("fewer bytes than files");
  // Sizes from 1 to 64 parts, as a fixed generator draws them, scaled to the
  // total; the last file takes what rounding left.
  std::vector<std::int64_t> weights;
  std::uint32_t x = 12345;
  std::int64_t sum = 0;
  for (std::int64_t i = 0; i < files; ++i) {
    x = x * 1103515245u + 12345u;
    weights.push_back(1 + (x >> 16) % 64);
    sum += weights.back();
  }
  bench::Corpus corpus;
  std::vector<std::uint8_t> piece(1 << 20);
  std::int64_t left = total;
  if (::mkdir(out.c_str(), 0777) != 0) throw std::runtime_error("cannot make " + out);
  for (std::int64_t i = 0; i < files; ++i) {
    std::int64_t size = i + 1 == files ? left : total / sum * weights[i];
    if (size < 1) size = 1;
    left -= size;
    char name[64];
    std::snprintf(name, sizeof name, "/d%03lld", static_cast<long long>(i / 100));
    const std::string dir = out + name;
    if (i % 100 == 0 && ::mkdir(dir.c_str(), 0777) != 0)
      throw std::runtime_error("cannot make " + dir);
    std::snprintf(name, sizeof name, "/f%05lld.bin", static_cast<long long>(i));
    std::FILE* f = std::fopen((dir + name).c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write in " + dir);
    for (std::int64_t done = 0; done < size;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(size - done, 1 << 20));
      corpus.Next(piece.data(), n);
      if (std::fwrite(piece.data(), 1, n, f) != n) throw std::runtime_error("short write");
      done += static_cast<std::int64_t>(n);
    }
    if (std::fclose(f) != 0) throw std::runtime_error("cannot write in " + dir);
  }
  std::printf("folder path=%s size=%lld files=%lld corpus=%s\n", out.c_str(),
              static_cast<long long>(total), static_cast<long long>(files),
              corpus.Folder().c_str());
  return 0;
}

int CmdStream(const Args& a) {
  const std::string out = Need(a, 0, "output");
  const std::int64_t mib = std::stoll(Need(a, 1, "size in MiB"));
  std::vector<std::uint8_t> prefix;
  const std::string prefixPath = a.Option("--prefix", "");
  if (!prefixPath.empty()) prefix = bench::ReadWholeFile(prefixPath);
  const int level = std::stoi(a.Option("--level", "9"));
  bench::Corpus corpus;
  const double t = Time([&] { bench::MakeStream(out, mib << 20, prefix, level); });
  const auto info = bench::ReadInfo(out);
  std::printf("stream path=%s size=%lld packed=%lld level=%d seconds=%.2f corpus=%s\n", out.c_str(),
              static_cast<long long>(info.size), static_cast<long long>(info.packedSize), level, t,
              corpus.Folder().c_str());
  return 0;
}

int CmdInstaller(const Args& a) {
  const std::string out = Need(a, 0, "output");
  const std::string streamPath = Need(a, 2, "stream");
  const auto info = bench::ReadInfo(streamPath);
  authoring::InstallerSpec spec;
  spec.loader = bench::ReadWholeFile(Need(a, 1, "loader"));
  const std::int64_t secondaryMib = std::stoll(a.Option("--secondary-mib", "0"));
  spec.secondary.resize(static_cast<std::size_t>(secondaryMib << 20));
  bench::Corpus corpus;
  corpus.Next(spec.secondary.data(), spec.secondary.size());
  spec.programStream = bench::ReadWholeFile(streamPath);
  spec.table.ProgramSize = static_cast<std::int32_t>(info.size);
  spec.table.ProgramAdler = info.adler;
  authoring::BlockSpec header;
  header.data = authoring::EncodeHeaderRecord(
      {"Produit de test 1.0", "Editeur", "1.0", "https://example.invalid/", "", ""}, {},
      !a.Flag("--prompt"));
  spec.blocks.push_back(header);
  // Blocks the setup program would read, which the loader must not.
  for (int i = 0; i < 8; ++i) {
    authoring::BlockSpec more;
    more.data.resize(256 << 10);
    corpus.Next(more.data.data(), more.data.size());
    spec.blocks.push_back(more);
  }
  std::FILE* f = std::fopen(out.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + out);
  authoring::InstallerLayout layout;
  authoring::WriteInstaller(
      spec,
      [&](const std::uint8_t* data, std::size_t size) {
        if (std::fwrite(data, 1, size, f) != size) throw std::runtime_error("write " + out);
      },
      &layout);
  if (std::fclose(f) != 0) throw std::runtime_error("close " + out);
  std::printf("installer path=%s length=%lld secondary=%lld program_offset=%lld setup_data=%lld\n",
              out.c_str(), static_cast<long long>(layout.TotalLength),
              static_cast<long long>(layout.SecondaryDataOffset),
              static_cast<long long>(layout.ProgramOffset),
              static_cast<long long>(layout.SetupDataOffset));
  return 0;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int CmdThroughput(const Args& a) {
  const std::string streamPath = Need(a, 0, "stream");
  const std::string work = Need(a, 1, "work folder");
  const int reps = std::stoi(a.Option("--reps", "3"));
  // For a profiler: run one of the three only.
  const std::string only = a.Option("--only", "");
  auto runs = [&](const char* name) { return only.empty() || only == name; };
  const auto info = bench::ReadInfo(streamPath);
  const std::string outPath = work + "/extracted.bin";
  platform::HostPlatform host;

  const bool inMemory = runs("zlib") || runs("libdeflate") || runs("memory");
  const std::vector<std::uint8_t> packed =
      inMemory ? bench::ReadWholeFile(streamPath) : std::vector<std::uint8_t>();
  // Touched once here, so that no run pays for its first page faults.
  std::vector<std::uint8_t> out(inMemory ? static_cast<std::size_t>(info.size) : 0, 0);
  libdeflate_decompressor* ld = libdeflate_alloc_decompressor();

  std::vector<double> ours, memory, zlibOne, libdeflate;
  for (int r = 0; r < reps; ++r) {
    ::unlink(outPath.c_str());
    if (runs("ours"))
      ours.push_back(Time([&] { ExtractFileToFile(host, streamPath, info, outPath); }));

    // The same driver between memory buffers: the file system's share.
    if (runs("memory"))
      memory.push_back(Time([&] {
        std::uint32_t adler = 0;
        if (!core::InflateBetween(const_cast<std::uint8_t*>(packed.data()),
                                  static_cast<std::int32_t>(packed.size()), false, out.data(),
                                  static_cast<std::int32_t>(out.size()), false, adler) ||
            adler != info.adler)
          throw std::runtime_error("driver in memory: wrong data");
      }));

    std::uint32_t zAdler = info.adler;
    if (runs("zlib"))
      zlibOne.push_back(Time([&] {
        z_stream z{};
        if (inflateInit(&z) != Z_OK) throw std::runtime_error("inflateInit");
        z.next_in = const_cast<Bytef*>(packed.data());
        z.avail_in = static_cast<uInt>(packed.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&z, Z_FINISH);
        zAdler = static_cast<std::uint32_t>(z.adler);
        inflateEnd(&z);
        if (rc != Z_STREAM_END) throw std::runtime_error("zlib inflate failed");
      }));
    if (zAdler != info.adler) throw std::runtime_error("zlib: wrong Adler-32");

    std::size_t actual = out.size();
    if (runs("libdeflate"))
      libdeflate.push_back(Time([&] {
        if (libdeflate_zlib_decompress(ld, packed.data(), packed.size(), out.data(), out.size(),
                                       &actual) != LIBDEFLATE_SUCCESS)
          throw std::runtime_error("libdeflate failed");
      }));
    if (actual != out.size()) throw std::runtime_error("libdeflate: wrong size");
  }
  libdeflate_free_decompressor(ld);
  ::unlink(outPath.c_str());
  auto best = [](const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
  };
  std::printf(
      "throughput size=%lld packed=%lld reps=%d ours=%.6f memory=%.6f zlib=%.6f "
      "libdeflate=%.6f ours_median=%.6f memory_median=%.6f zlib_median=%.6f "
      "libdeflate_median=%.6f\n",
      static_cast<long long>(info.size), static_cast<long long>(info.packedSize), reps, best(ours),
      best(memory), best(zlibOne), best(libdeflate), Median(ours), Median(memory), Median(zlibOne),
      Median(libdeflate));
  return 0;
}

int CmdRss(const Args& a) {
  const std::string streamPath = Need(a, 0, "stream");
  const std::string work = Need(a, 1, "work folder");
  const auto info = bench::ReadInfo(streamPath);
  const std::string outPath = work + "/rss-extracted.bin";
  platform::HostPlatform host;
  core::PrepareOutOfMemory();
  const long before = CurrentRssKiB();
  ExtractFileToFile(host, streamPath, info, outPath);
  const long peak = PeakRssKiB();
  ::unlink(outPath.c_str());
  std::printf("rss size=%lld before_kib=%ld peak_kib=%ld\n", static_cast<long long>(info.size),
              before, peak);
  return 0;
}

// Records every read of the installer: where it started and how much.
class CountingPlatform : public platform::HostPlatform {
 public:
  struct Read {
    std::int64_t at;
    std::uint32_t count;
  };
  bool ReadFile(platform::THandle file, void* buffer, std::uint32_t count,
                std::uint32_t& done) override {
    const std::int64_t at = ::lseek(static_cast<int>(file), 0, SEEK_CUR);
    const bool ok = HostPlatform::ReadFile(file, buffer, count, done);
    reads.push_back({at, done});
    return ok;
  }
  std::vector<Read> reads;
};

int CmdCheck(const Args& a) {
  const std::string path = Need(a, 0, "installer");
  const int runs = std::stoi(a.Option("--runs", "200"));
  core::PrepareOutOfMemory();
  CountingPlatform p;
  core::TPayloadTable table{};
  std::vector<double> times;
  std::size_t readCalls = 0;
  std::int64_t readBytes = 0;
  bool touchedSecondary = false, touchedProgram = false;
  for (int r = 0; r < runs; ++r) {
    p.reads.clear();
    core::THeaderRecord header{};
    bool goOn = false;
    times.push_back(Time([&] {
      core::ByteFile own = core::ByteFileOpen(p, path);
      table = core::ReadAndCheckPayload(own);
      // The header read of the start-up phase; the question is never asked.
      core::ReadEntryRecord(own, header, core::kHeaderRecordSize, core::kHeaderStringCount);
      goOn = header.NoStartupPrompt();
      core::ByteFileClose(own);
    }));
    for (auto& s : header.Strings) core::FreeCountedString(s);
    if (!goOn) throw std::runtime_error("the header asks the start-up question");
    readCalls = p.reads.size();
    readBytes = 0;
    for (const auto& rd : p.reads) {
      readBytes += rd.count;
      const std::int64_t end = rd.at + rd.count;
      auto overlaps = [&](std::int64_t from, std::int64_t to) { return rd.at < to && end > from; };
      if (overlaps(table.SecondaryDataOffset, table.ProgramOffset)) touchedSecondary = true;
      if (overlaps(table.ProgramOffset,
                   static_cast<std::int64_t>(table.ProgramOffset) + table.ProgramPackedSize))
        touchedProgram = true;
    }
  }
  std::string ranges;
  for (const auto& rd : p.reads) {
    if (!ranges.empty()) ranges.push_back(',');
    ranges.append(std::to_string(rd.at)).append("+").append(std::to_string(rd.count));
  }
  std::printf(
      "check runs=%d best_us=%.1f median_us=%.1f reads=%zu bytes=%lld secondary_read=%s "
      "program_read=%s ranges=%s\n",
      runs, 1e6 * *std::min_element(times.begin(), times.end()), 1e6 * Median(times), readCalls,
      static_cast<long long>(readBytes), touchedSecondary ? "yes" : "no",
      touchedProgram ? "yes" : "no", ranges.c_str());
  return 0;
}

int CmdIdentity(const Args& a) {
  const int runs = std::stoi(a.Option("--runs", "5"));
  std::vector<authoring::Resource> resources;
  std::string what;
  if (!a.positional.empty()) {
    const authoring::Bytes image = bench::ReadWholeFile(a.positional[0]);
    resources =
        authoring::ReadResources(image, authoring::ReadPeHeaders(image.data(), image.size()));
    what = "image=" + a.positional[0];
  } else {
    const int icons = std::stoi(a.Option("--icons", "65535"));
    if (icons < 1 || icons > 0xFFFF) throw std::runtime_error("--icons: 1 to 65535");
    using authoring::ResourceKey;
    const auto low = static_cast<std::uint8_t>(icons), high = static_cast<std::uint8_t>(icons >> 8);
    for (int n = 1; n <= icons; ++n)
      resources.push_back(
          {ResourceKey::Id(3), ResourceKey::Id(static_cast<std::uint16_t>(n)), 0x409, 0, {}});
    authoring::Bytes group = {0, 0, 1, 0, low, high};
    for (int n = 0; n < icons; ++n) {
      const authoring::Bytes entry = {16, 16, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, low, high};
      group.insert(group.end(), entry.begin(), entry.end());
    }
    resources.push_back(
        {ResourceKey::Id(14), ResourceKey::Name("MAINICON"), 0x409, 0, std::move(group)});
    what = "icons=" + std::to_string(icons);
  }
  std::vector<double> times;
  std::size_t found = 0;
  for (int r = 0; r < runs; ++r)
    times.push_back(Time([&] { found = authoring::ReadIdentity(resources).icons.size(); }));
  std::printf("identity %s resources=%zu group_entries=%zu runs=%d best_ms=%.2f median_ms=%.2f\n",
              what.c_str(), resources.size(), found, runs,
              1e3 * *std::min_element(times.begin(), times.end()), 1e3 * Median(times));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: loader_bench stream|installer|throughput|rss|check|identity|folder ...\n");
    return 2;
  }
  const std::string cmd = argv[1];
  try {
    const Args a = Parse(argc, argv);
    if (cmd == "stream") return CmdStream(a);
    if (cmd == "installer") return CmdInstaller(a);
    if (cmd == "throughput") return CmdThroughput(a);
    if (cmd == "rss") return CmdRss(a);
    if (cmd == "check") return CmdCheck(a);
    if (cmd == "identity") return CmdIdentity(a);
    if (cmd == "folder") return CmdFolder(a);
    std::fprintf(stderr, "unknown command %s\n", cmd.c_str());
    return 2;
  } catch (const core::Exception& e) {
    std::fprintf(stderr, "loader_bench %s: %s\n", cmd.c_str(), e.Message().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "loader_bench %s: %s\n", cmd.c_str(), e.what());
  }
  return 1;
}
