// The wide-path calls of the generic setup program (SetupFolder.exe), beside
// the loader's interface (Platform.h): a folder's names are Unicode, and its
// files go below a path that may be longer than MAX_PATH (\\?\ paths). The
// loader itself never calls these, so its backend and its size carry none.
//
// As in Platform.h, each operation mirrors one Win32 entry point: same
// arguments (less those always null), same failure value, the failure code
// read afterwards with GetLastError (Platform's).
#pragma once

#include <cstdint>

#include "Platform.h"

namespace platform {

constexpr std::uint32_t kFileAttributeReadonly = 0x1;
constexpr std::uint32_t kCreateSuspended = 0x4;
constexpr std::uint32_t kResumeFailed = 0xFFFFFFFFu;

// What FindFirstFileW and FindNextFileW tell of one entry of a folder.
struct TFindData {
  std::uint32_t attributes;
  char16_t name[260];  // null-terminated
};

class FolderApi {
 public:
  virtual ~FolderApi() = default;

  // Files and folders. `flags` are CreateFileW's flags and attributes.
  virtual THandle CreateFileW(const char16_t* path, std::uint32_t access, std::uint32_t share,
                              std::uint32_t disposition, std::uint32_t flags) = 0;
  // No security descriptor: the new folder inherits its parent's access list.
  virtual bool CreateDirectoryW(const char16_t* path) = 0;
  virtual bool RemoveDirectoryW(const char16_t* path) = 0;
  virtual bool DeleteFileW(const char16_t* path) = 0;
  virtual std::uint32_t GetFileAttributesW(const char16_t* path) = 0;
  virtual bool SetFileAttributesW(const char16_t* path, std::uint32_t attributes) = 0;
  // A search handle, closed with FindClose; kInvalidHandle when none.
  virtual THandle FindFirstFileW(const char16_t* pattern, TFindData& found) = 0;
  virtual bool FindNextFileW(THandle find, TFindData& found) = 0;
  virtual bool FindClose(THandle find) = 0;
  // No new name: removed at the next restart (kMovefileDelayUntilReboot).
  virtual bool MoveFileExW(const char16_t* existing, std::uint32_t flags) = 0;

  // Where programs are: the process's current folder, the system's folders.
  virtual bool SetCurrentDirectoryW(const char16_t* path) = 0;
  virtual std::uint32_t GetSystemDirectoryW(char16_t* buffer, std::uint32_t size) = 0;
  virtual std::uint32_t GetWindowsDirectoryW(char16_t* buffer, std::uint32_t size) = 0;

  // The command: started by its full path, in `currentDirectory`, no
  // inherited handles, the caller's environment; a suspended start is let
  // run by ResumeThread, or ended by TerminateProcess.
  virtual bool CreateProcessW(const char16_t* applicationName, char16_t* commandLine,
                              std::uint32_t creationFlags, const char16_t* currentDirectory,
                              TProcessInformation& info) = 0;
  virtual std::uint32_t ResumeThread(THandle thread) = 0;
  virtual bool TerminateProcess(THandle process, std::uint32_t exitCode) = 0;
};

}  // namespace platform
