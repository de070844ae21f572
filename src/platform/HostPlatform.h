// The host file backend for the tools: the file operations of the platform
// interface over the C runtime's descriptors (POSIX, or the same calls of the
// Windows C runtime), with errno mapped to the Win32 codes the core expects.
// The services the tools never need (processes, the message queue, boxes,
// temporary names and folders, the process token) answer with their failure
// values.
#pragma once

#include <cstdint>

#include "Platform.h"

namespace platform {

// Win32 creation disposition the tools use for a new, unique file.
constexpr std::uint32_t kCreateNew = 1;

class HostPlatform : public Platform {
 public:
  void RestrictLibrarySearch() override {}
  bool GetVersionExA(std::uint32_t& platformId) override;
  std::uint32_t GetModuleFileNameA(char* buffer, std::uint32_t size) override;
  const char* GetCommandLineA() override { return ""; }
  std::uint32_t GetEnvironmentVariableA(const char* name, char* buffer,
                                        std::uint32_t size) override;
  std::uint32_t SetErrorMode(std::uint32_t) override { return 0; }
  std::uint32_t GetFileAttributesA(const char* path) override;
  std::uint32_t GetWindowsDirectoryA(char*, std::uint32_t) override { return 0; }
  std::uint32_t GetFullPathNameA(const char*, std::uint32_t, char*) override { return 0; }
  std::uint32_t GetTempFileNameA(const char*, const char*, std::uint32_t, char*) override {
    return 0;
  }
  bool DeleteFileA(const char* path) override;
  void Sleep(std::uint32_t) override {}
  bool RtlGenRandom(void*, std::uint32_t) override { return false; }
  bool OpenProcessToken(std::uint32_t, THandle&) override { return false; }
  bool GetTokenInformation(THandle, std::uint32_t, void*, std::uint32_t,
                           std::uint32_t& returned) override {
    returned = 0;
    return false;
  }
  bool CreateDirectoryA(const char*, const void*) override { return false; }
  bool RemoveDirectoryA(const char*) override { return false; }
  // The tools read no path of their own through these.
  std::uint32_t GetModuleFileNameW(char16_t*, std::uint32_t) override { return 0; }
  std::uint32_t GetEnvironmentVariableW(const char16_t*, char16_t*, std::uint32_t) override {
    return 0;
  }
  std::uint32_t GetShortPathNameW(const char16_t*, char16_t*, std::uint32_t) override {
    return 0;
  }
  int WideCharToMultiByte(std::uint32_t, std::uint32_t, const char16_t*, int, char*, int,
                          std::int32_t*) override {
    return 0;
  }

  THandle CreateFileA(const char* path, std::uint32_t access, std::uint32_t share,
                      std::uint32_t disposition, std::uint32_t attributes) override;
  bool ReadFile(THandle file, void* buffer, std::uint32_t count, std::uint32_t& done) override;
  bool WriteFile(THandle file, const void* buffer, std::uint32_t count,
                 std::uint32_t& done) override;
  std::uint32_t SetFilePointer(THandle file, std::int32_t distance,
                               std::uint32_t method) override;
  // Low 32 bits of the size, as the Win32 call gives them; FileSize64 has
  // the whole value.
  std::uint32_t GetFileSize(THandle file) override;
  bool CloseHandle(THandle handle) override;

  bool CreateProcessA(const char*, char*, bool, std::uint32_t, TStartupInfo&,
                      TProcessInformation&) override {
    return false;
  }
  bool PeekMessageA(TMessage&, std::uint32_t, std::uint32_t, std::uint32_t,
                    std::uint32_t) override {
    return false;
  }
  bool TranslateMessage(const TMessage&) override { return false; }
  std::intptr_t DispatchMessageA(const TMessage&) override { return 0; }
  std::uint32_t MsgWaitForMultipleObjects(std::uint32_t, const THandle*, bool, std::uint32_t,
                                          std::uint32_t) override {
    return kWaitFailed;
  }
  bool GetExitCodeProcess(THandle, std::uint32_t&) override { return false; }
  int MessageBoxA(const char*, const char*, std::uint32_t) override { return 0; }
  std::uint32_t GetLastError() override { return lastError_; }
  std::uint32_t FormatMessageA(std::uint32_t, std::uint32_t, std::uint32_t, char*,
                               std::uint32_t) override {
    return 0;
  }

  // Host extras for the tools.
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
