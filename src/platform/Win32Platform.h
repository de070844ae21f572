// The real Win32 API behind the platform interface: one call each, with two
// exceptions. RestrictLibrarySearch looks its two calls up at run time and
// passes over the one a system lacks (that choice is the backend's, as the
// core cannot see which exist). CreateProcessW passes a zeroed STARTUPINFOW
// of this target's size, not the core's record, which only the test fake
// reads. Built only for Windows.
#pragma once

#include "Platform.h"

namespace platform {

// Holds no data members: every override forwards to the system, so any instance behaves like any
// other.
class Win32Platform final : public Platform {
 public:
  void RestrictLibrarySearch() override;
  // Gives the platform identifier of the running Windows.
  bool GetVersionExA(std::uint32_t& platformId) override;
  std::uint32_t GetModuleFileNameA(char* buffer, std::uint32_t size) override;
  // True with same set when the check ran or could not run; false when the file could not be
  // mapped.
  bool IsOwnImageFile(THandle file, bool& same) override;
  const char16_t* GetCommandLineW() override;
  std::uint32_t GetEnvironmentVariableA(const char* name, char* buffer,
                                        std::uint32_t size) override;
  std::uint32_t SetErrorMode(std::uint32_t mode) override;
  std::uint32_t GetFileAttributesA(const char* path) override;
  std::uint32_t GetWindowsDirectoryA(char* buffer, std::uint32_t size) override;
  // The argument order differs from the ANSI name methods: the size comes before the buffer.
  std::uint32_t GetFullPathNameA(const char* path, std::uint32_t size, char* buffer) override;
  bool DeleteFileA(const char* path) override;
  void Sleep(std::uint32_t milliseconds) override;
  // Fills buffer with size random bytes from the system generator.
  bool RtlGenRandom(void* buffer, std::uint32_t size) override;
  // Opens the current process's token with the requested access.
  bool OpenProcessToken(std::uint32_t access, THandle& token) override;
  bool GetTokenInformation(THandle token, std::uint32_t infoClass, void* buffer, std::uint32_t size,
                           std::uint32_t& returned) override;
  // A null descriptor gives the new directory the default security.
  bool CreateDirectoryA(const char* path, const void* securityDescriptor) override;
  bool RemoveDirectoryA(const char* path) override;
  bool GetFileInformationByHandle(THandle file, TFileInformation& information) override;
  bool GetKernelObjectSecurity(THandle handle, std::uint32_t requested, void* buffer,
                               std::uint32_t size, std::uint32_t& needed) override;
  std::uint32_t GetModuleFileNameW(char16_t* buffer, std::uint32_t size) override;
  std::uint32_t GetEnvironmentVariableW(const char16_t* name, char16_t* buffer,
                                        std::uint32_t size) override;
  std::uint32_t GetShortPathNameW(const char16_t* path, char16_t* buffer,
                                  std::uint32_t size) override;
  // usedDefault may be null. It is passed straight through as the system's BOOL pointer.
  int WideCharToMultiByte(std::uint32_t codePage, std::uint32_t flags, const char16_t* wide,
                          int wideCount, char* buffer, int size,
                          std::int32_t* usedDefault) override;
  int MultiByteToWideChar(std::uint32_t codePage, std::uint32_t flags, const char* text, int count,
                          char16_t* buffer, int size) override;
  THandle CreateFileA(const char* path, std::uint32_t access, std::uint32_t share,
                      std::uint32_t disposition, std::uint32_t attributes) override;
  // Both file calls are synchronous and report the byte count through done.
  bool ReadFile(THandle file, void* buffer, std::uint32_t count, std::uint32_t& done) override;
  bool WriteFile(THandle file, const void* buffer, std::uint32_t count,
                 std::uint32_t& done) override;
  // Moves by a signed 32-bit distance and returns the low 32 bits of the new position.
  std::uint32_t SetFilePointer(THandle file, std::int32_t distance, std::uint32_t method) override;
  std::uint32_t GetFileSize(THandle file) override;
  bool CloseHandle(THandle handle) override;
  // startup is accepted for the interface but not read here.
  bool CreateProcessW(const char16_t* applicationName, char16_t* commandLine, bool inheritHandles,
                      std::uint32_t creationFlags, TStartupInfo& startup,
                      TProcessInformation& info) override;
  // hwnd is the 32-bit form of a window handle, where zero means any window of the thread.
  bool PeekMessageA(TMessage& msg, std::uint32_t hwnd, std::uint32_t first, std::uint32_t last,
                    std::uint32_t remove) override;
  bool TranslateMessage(const TMessage& msg) override;
  std::intptr_t DispatchMessageA(const TMessage& msg) override;
  // Waits on at most MAXIMUM_WAIT_OBJECTS handles; any more are ignored.
  std::uint32_t MsgWaitForMultipleObjects(std::uint32_t count, const THandle* handles, bool waitAll,
                                          std::uint32_t milliseconds,
                                          std::uint32_t wakeMask) override;
  bool GetExitCodeProcess(THandle process, std::uint32_t& exitCode) override;
  int MessageBoxA(const char* text, const char* caption, std::uint32_t style) override;
  // Reads the calling thread's error code, so it is valid only right after the call that failed.
  std::uint32_t GetLastError() override;
  std::uint32_t FormatMessageA(std::uint32_t flags, std::uint32_t code, std::uint32_t language,
                               char* buffer, std::uint32_t size) override;
  // Unattended runs.
  THandle GetProcessWindowStation() override;
  // The information class is selected by index.
  bool GetUserObjectInformationA(THandle object, std::int32_t index, void* buffer,
                                 std::uint32_t size, std::uint32_t& needed) override;
  // Returns the handle that ReportEventA writes to and DeregisterEventSource releases.
  THandle RegisterEventSourceA(const char* sourceName) override;
  bool ReportEventA(THandle eventLog, std::uint16_t type, std::uint16_t category,
                    std::uint32_t eventId, std::uint16_t stringCount,
                    const char** strings) override;
  bool DeregisterEventSource(THandle eventLog) override;
  std::uint32_t GetCurrentProcessId() override;
  // Maps a process identifier to its session.
  bool ProcessIdToSessionId(std::uint32_t processId, std::uint32_t& sessionId) override;

  // Removal at the next restart.
  bool MoveFileExA(const char* existing, const char* newName, std::uint32_t flags) override;
};

}  // namespace platform
