// Running sfxtool in-process on files in a private temporary folder.
#pragma once

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "authoring/InstallerWriter.h"
#include "tools/CommandLine.h"
#include "tools/ToolFiles.h"

namespace sfxtest {

namespace fs = std::filesystem;
using Bytes = authoring::Bytes;

// What one run of the tool gave: its exit code, left at -1 until a run sets it, and everything it
// wrote to each stream.
struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

class TempDir {
 public:
  // The name joins the process id with a counter shared by every TempDir in the process, so
  // folders differ within one process and across test processes running at once. A leftover of an
  // earlier run with the same name is removed first.
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() /
            ("sfxtool-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // Copying is deleted so only one object ever removes the folder.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Joins a name to the folder and returns a string, the form the tool's arguments take.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const fs::path& Path() const { return path_; }

  // The names in the folder, sorted.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path path_;
};

inline void WriteBytes(const std::string& path, const Bytes& data) {
  // trunc drops any earlier content of the file.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline void WriteText(const std::string& path, const std::string& text) {
  WriteBytes(path, Bytes(text.begin(), text.end()));
}

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // Reads the whole file; a file that cannot be opened gives no bytes.
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The console collects output into the Result instead of printing it, and is marked as no
// terminal, so the tool behaves as when its streams go to files.
inline Result RunIn(sfxtool::ToolPlatform& p, const std::vector<std::string>& args) {
  Result r;
  sfxtool::Console console;
  console.out = [&](std::string_view s) { r.out += s; };
  console.err = [&](std::string_view s) { r.err += s; };
  console.terminal = false;
  r.code = sfxtool::RunTool(p, args, console);
  return r;
}

inline Result Tool(const std::vector<std::string>& args) {
  sfxtool::ToolPlatform p;
  return RunIn(p, args);
}

// A stand-in for the stub: "MZ" and filler, of an odd length so the padding
// to a multiple of 8 has work to do.
inline Bytes FakeLoader(std::size_t size = 1001) {
  // The first two bytes are overwritten, so size must be at least 2.
  Bytes b(size, 0x90);
  b[0] = 'M';
  b[1] = 'Z';
  return b;
}

}  // namespace sfxtest
