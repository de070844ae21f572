/*
 * Supplies benchmark data cut from real executables on this machine. Corpus picks one folder: the
 * one named by BENCH_CORPUS, or else the first candidate whose regular non-empty files reach 16
 * MiB, keeping the last one tried when none does. Next then streams those files' bytes in path
 * order, wrapping to the first file at the end. MakeStream fills 1 MiB pieces with the prefix and
 * then corpus bytes, deflates them into a zlib file while summing Adler-32 and packed size, and
 * records both in the .info file that ReadInfo parses back.
 */
#include "BenchData.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace bench {

namespace {

// Folders of real executables, best first: 32-bit PE files are closest to a
// setup program.
const char* const kCandidates[] = {
    "/usr/lib/i386-linux-gnu/wine/i386-windows",
    "/usr/lib/x86_64-linux-gnu/wine/i386-windows",
    "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows",
    "/usr/bin",
};

// 16 << 20 = 16,777,216 bytes.
constexpr std::int64_t kMinCorpus = 16 << 20;

// Returns the folder's non-empty regular files and sets total to their byte sum; a folder that
// cannot be opened gives an empty list and a total of 0.
std::vector<std::string> RegularFiles(const std::string& folder, std::int64_t& total) {
  std::vector<std::string> files;
  total = 0;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return files;
  while (dirent* e = ::readdir(d)) {
    const std::string path = folder + "/" + e->d_name;
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts, while "." and ".." fail
    // S_ISREG.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) continue;
    files.push_back(path);
    total += st.st_size;
  }
  ::closedir(d);
  // Sorting removes readdir's arbitrary order, so the same folder always yields the same byte
  // sequence.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

Corpus::Corpus() {
  if (const char* forced = std::getenv("BENCH_CORPUS")) {
    std::int64_t total = 0;
    files_ = RegularFiles(forced, total);
    folder_ = forced;
  } else {
    for (const char* c : kCandidates) {
      std::int64_t total = 0;
      files_ = RegularFiles(c, total);
      folder_ = c;
      // Without a break, files_ and folder_ keep the last candidate, even if it is small.
      if (total >= kMinCorpus) break;
    }
  }
  if (files_.empty()) throw std::runtime_error("no corpus of program files found");
}

// Tries each file at most once, starting at index_. index_ advances before the open, so a file
// that fails is passed over, and the next call starts after the one opened; returns false only
// when no file opens.
bool Corpus::OpenNext() {
  for (std::size_t tries = 0; tries < files_.size(); ++tries) {
    const std::string& path = files_[index_];
    index_ = (index_ + 1) % files_.size();
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0) return true;
  }
  return false;
}

// Output may span several files: a read of 0 bytes or an error closes the current file, and the
// loop opens the next one.
void Corpus::Next(std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    if (fd_ < 0 && !OpenNext()) throw std::runtime_error("corpus files unreadable");
    const ssize_t got = ::read(fd_, out, size);
    if (got <= 0) {
      ::close(fd_);
      fd_ = -1;
      continue;
    }
    out += got;
    size -= static_cast<std::size_t>(got);
  }
}

StreamInfo MakeStream(const std::string& path, std::int64_t size,
                      const std::vector<std::uint8_t>& prefix, int level) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + path);
  z_stream z{};
  if (deflateInit(&z, level) != Z_OK) throw std::runtime_error("deflateInit");
  // A fresh Corpus per call, so every stream starts from the folder's first file.
  Corpus corpus;
  constexpr std::size_t kPiece = 1 << 20;
  // Any output beyond the buffer is handled by the inner loop, which drains deflate repeatedly.
  std::vector<std::uint8_t> in(kPiece), out(kPiece + kPiece / 8);
  StreamInfo info;
  info.size = size;
  std::int64_t left = size;
  std::size_t prefixUsed = 0;
  // A size of 0 still runs once, with n = 0 and Z_FINISH, and writes an empty but complete zlib
  // stream.
  for (;;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(left, kPiece));
    // prefixUsed never exceeds prefix.size(). A prefix of 3 MiB with a size of 2 MiB fills both
    // pieces from the prefix, and its last MiB is dropped.
    std::size_t fromPrefix = std::min(n, prefix.size() - prefixUsed);
    std::memcpy(in.data(), prefix.data() + prefixUsed, fromPrefix);
    prefixUsed += fromPrefix;
    corpus.Next(in.data() + fromPrefix, n - fromPrefix);
    left -= static_cast<std::int64_t>(n);
    // info.adler starts at 1, zlib's initial value, so it ends equal to the stream's trailer
    // checksum.
    info.adler = static_cast<std::uint32_t>(adler32(info.adler, in.data(), static_cast<uInt>(n)));
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(n);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&z, flush);
      const std::size_t have = out.size() - z.avail_out;
      if (have && std::fwrite(out.data(), 1, have, f) != have)
        throw std::runtime_error("write " + path);
      info.packedSize += static_cast<std::int64_t>(have);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    if (left == 0) break;
  }
  deflateEnd(&z);
  if (std::fclose(f) != 0) throw std::runtime_error("close " + path);
  WriteInfo(path, info);
  return info;
}

// Writes three space-separated numbers: packedSize, size, adler.
void WriteInfo(const std::string& streamPath, const StreamInfo& info) {
  std::ofstream o(streamPath + ".info");
  o << info.packedSize << ' ' << info.size << ' ' << info.adler << '\n';
  if (!o) throw std::runtime_error("write " + streamPath + ".info");
}

StreamInfo ReadInfo(const std::string& streamPath) {
  std::ifstream i(streamPath + ".info");
  StreamInfo info;
  // A missing or malformed .info file throws.
  if (!(i >> info.packedSize >> info.size >> info.adler))
    throw std::runtime_error("no info for " + streamPath);
  return info;
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw std::runtime_error("cannot read " + path);
  struct stat st;
  if (::fstat(::fileno(f), &st) != 0) throw std::runtime_error("stat " + path);
  // The size comes from fstat; an empty file gives an empty vector and a successful zero-byte
  // read.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  const bool ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
  std::fclose(f);
  if (!ok) throw std::runtime_error("short read " + path);
  return bytes;
}

}  // namespace bench
