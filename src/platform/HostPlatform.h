// The host file backend for the tools: the file part of the platform
// interface over the C runtime's descriptors (POSIX, or the same calls of the
// Windows C runtime), with errno mapped to the Win32 codes the core expects,
// and the few other file services the tools need. On Windows an open keeps
// the sharing it asks for; POSIX has no share modes.
#pragma once

#include <cstdint>

#include "FileApi.h"

namespace platform {

class HostPlatform : public FileApi {
 public:
  THandle CreateFileA(const char* path, std::uint32_t access, std::uint32_t share,
                      std::uint32_t disposition, std::uint32_t attributes) override;
  bool ReadFile(THandle file, void* buffer, std::uint32_t count, std::uint32_t& done) override;
  bool WriteFile(THandle file, const void* buffer, std::uint32_t count,
                 std::uint32_t& done) override;
  std::uint32_t SetFilePointer(THandle file, std::int32_t distance, std::uint32_t method) override;
  // Low 32 bits of the size, as the Win32 call gives them; FileSize64 has
  // the whole value.
  std::uint32_t GetFileSize(THandle file) override;
  bool CloseHandle(THandle handle) override;
  std::uint32_t GetLastError() override { return lastError_; }

  // Win32 calls beyond the file part, with the same contract.
  std::uint32_t GetModuleFileNameA(char* buffer, std::uint32_t size);
  bool DeleteFileA(const char* path);

  // Host extras for the tools.
  // Whether a file or folder is there; false with the last error set.
  bool Exists(const char* path);
  // The whole size of an open file, or -1 with the last error set.
  std::int64_t FileSize64(THandle file);
  // Pushes the file's data to the disk; false with the last error set.
  bool Flush(THandle file);
  // Replaces `to` by `from` in one step; false with the last error set.
  virtual bool MoveReplacing(const char* from, const char* to);
  // Pushes a folder's entries to the disk, so that a file renamed into it
  // stays there after a power loss; false with the last error set. Where the
  // rename itself writes through (Windows), there is nothing to do.
  virtual bool FlushFolder(const char* path);
  // Which file a path names: two paths name one file (a hard link, another
  // spelling) when their identities are equal. False when there is none.
  struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
  };
  bool IdentityOf(const char* path, FileIdentity& id);
  // The host's own text for the last failure (strerror), empty when none.
  const char* LastErrorText() const { return lastText_; }

 protected:
  void SetError(int hostErrno);
  void SetErrorCode(std::uint32_t code);

 private:
  std::uint32_t lastError_ = 0;
  const char* lastText_ = "";
};

// The Win32 code for a C runtime errno value.
std::uint32_t Win32CodeForErrno(int hostErrno);

}  // namespace platform
