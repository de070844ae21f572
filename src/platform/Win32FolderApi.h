// The wide-path calls of the generic setup program on the real Win32 API:
// one call each. Built only for Windows, into SetupFolder.exe alone.
#pragma once

#include "FolderApi.h"

namespace platform {

// Holds no state: each override wraps one Win32 call, and final rules out further overriding.
class Win32FolderApi final : public FolderApi {
 public:
  THandle CreateFileW(const char16_t* path, std::uint32_t access, std::uint32_t share,
                      std::uint32_t disposition, std::uint32_t flags) override;
  bool CreateDirectoryW(const char16_t* path) override;
  bool RemoveDirectoryW(const char16_t* path) override;
  bool DeleteFileW(const char16_t* path) override;
  std::uint32_t GetFileAttributesW(const char16_t* path) override;
  bool SetFileAttributesW(const char16_t* path, std::uint32_t attributes) override;
  THandle FindFirstFileW(const char16_t* pattern, TFindData& found) override;
  bool FindNextFileW(THandle find, TFindData& found) override;
  bool FindClose(THandle find) override;
  // No new name is taken: the move can only remove existing, or schedule that, by flags.
  bool MoveFileExW(const char16_t* existing, std::uint32_t flags) override;
  bool SetCurrentDirectoryW(const char16_t* path) override;
  std::uint32_t GetSystemDirectoryW(char16_t* buffer, std::uint32_t size) override;
  std::uint32_t GetWindowsDirectoryW(char16_t* buffer, std::uint32_t size) override;
  // Unlike Platform's version, the caller gives no startup data or inherit flag: a zeroed
  // STARTUPINFOW is used and handles are never inherited.
  bool CreateProcessW(const char16_t* applicationName, char16_t* commandLine,
                      std::uint32_t creationFlags, const char16_t* currentDirectory,
                      TProcessInformation& info) override;
  // Returns the thread's previous suspend count, as ResumeThread does.
  std::uint32_t ResumeThread(THandle thread) override;
  bool TerminateProcess(THandle process, std::uint32_t exitCode) override;
};

}  // namespace platform
