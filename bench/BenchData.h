// Test data for the benchmarks: executable-like content drawn from real
// program files on this machine, deflated into zlib streams the way the host
// tool packs a setup program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Endless executable-like bytes: the files of one folder of real programs
// (Wine's PE DLLs when present, else the host's own binaries), read in name
// order and started over at the end. Same machine, same bytes.
class Corpus {
 public:
  Corpus();
  const std::string& Folder() const { return folder_; }
  // Fills `size` bytes.
  void Next(std::uint8_t* out, std::size_t size);

 private:
  bool OpenNext();
  std::string folder_;
  std::vector<std::string> files_;
  std::size_t index_ = 0;
  int fd_ = -1;
};

struct StreamInfo {
  std::int64_t packedSize = 0;
  std::int64_t size = 0;
  std::uint32_t adler = 1;
};

// Writes a zlib stream of `size` bytes: `prefix` (for instance a small
// program that exits at once), then corpus bytes. Level as for zlib.
StreamInfo MakeStream(const std::string& path, std::int64_t size,
                      const std::vector<std::uint8_t>& prefix, int level);

// The .info file beside a stream: "packed size adler".
void WriteInfo(const std::string& streamPath, const StreamInfo& info);
StreamInfo ReadInfo(const std::string& streamPath);

std::vector<std::uint8_t> ReadWholeFile(const std::string& path);

}  // namespace bench
