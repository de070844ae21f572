// Files as the tool uses them: the host backend with byte tallies, whole
// inputs read through the core's file layer, and outputs that appear whole
// or not at all.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/ByteFile.h"
#include "platform/HostPlatform.h"

namespace sfxtool {

using Bytes = std::vector<std::uint8_t>;

// The host backend, counting what is written to each handle and telling a
// watcher how far reading one handle has come. Writes to kDiscard are
// counted and dropped.
class ToolPlatform : public platform::HostPlatform {
 public:
  static constexpr platform::THandle kDiscard = platform::kInvalidHandle - 1;

  bool ReadFile(platform::THandle file, void* buffer, std::uint32_t count,
                std::uint32_t& done) override;
  bool WriteFile(platform::THandle file, const void* buffer, std::uint32_t count,
                 std::uint32_t& done) override;
  bool CloseHandle(platform::THandle handle) override;

  std::uint64_t Written(platform::THandle file) const;
  void Watch(platform::THandle file, std::function<void(std::uint64_t readSoFar)> onRead);
  void Unwatch();
  // The handle of the last read or write that failed or came up short.
  platform::THandle lastShortHandle = platform::kInvalidHandle;

 private:
  std::map<platform::THandle, std::uint64_t> written_;
  platform::THandle watched_ = platform::kInvalidHandle;
  std::uint64_t readSoFar_ = 0;
  std::function<void(std::uint64_t)> onRead_;
};

// The length of an input file, without reading it. Failures are ToolError
// (unusable input).
std::int64_t InputSize(ToolPlatform& p, const std::string& path, const char* what);

// A whole input file, read through the core's file layer. Refuses files
// longer than any installer can be. Failures are ToolError (unusable input).
Bytes ReadInputFile(ToolPlatform& p, const std::string& path, const char* what);

// The folder a path lies in ("." for a bare name), as FlushFolder takes it.
std::string FolderOf(const std::string& path);

// Whether both paths exist and name one file (the same device and inode, or
// volume and file index), whatever their spelling or links.
bool SameFile(ToolPlatform& p, const std::string& a, const std::string& b);

// A new file beside its target, moved over the target on Commit. Until then
// the target is untouched; a failed Commit, Abandon or the destructor of an
// uncommitted one removes the new file (their failures are ignored: they run
// on the way out of a failure that is already being reported).
class AtomicFile {
 public:
  AtomicFile(ToolPlatform& p, std::string target);
  ~AtomicFile() { Abandon(); }
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  core::ByteFile& File() { return file_; }
  const std::string& TemporaryPath() const { return tempPath_; }
  void Write(const std::uint8_t* data, std::size_t size);
  // Flushes and closes the new file, leaving it to be renamed by Commit.
  // On failure abandons it and raises ToolError.
  void Close();
  // Closes (when still open), renames and flushes the target's folder; on
  // failure abandons and raises ToolError (a failed flush leaves the target
  // in place).
  void Commit();
  void Abandon() noexcept;

 private:
  ToolPlatform& p_;
  std::string target_;
  std::string tempPath_;
  core::ByteFile file_;
  bool open_ = false;
  bool settled_ = false;  // committed or abandoned
};

// The folder the running tool lives in, with its trailing separator; empty
// when it cannot be found.
std::string ToolDirectory(ToolPlatform& p);

}  // namespace sfxtool
