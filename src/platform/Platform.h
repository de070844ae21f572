// The Windows services the loader core calls, behind one interface: the
// files (FileApi.h), which byte files and the host tool need alone, and the
// rest.
//
// Each operation mirrors one Win32 entry point, the ANSI one unless its name
// ends in W: same arguments, same failure value, and the failure code is read
// afterwards with GetLastError. The exceptions: WideCharToMultiByte, for
// paths that the ANSI code page cannot hold; RtlGenRandom, which is
// advapi32's SystemFunction036 and sets no code; and RestrictLibrarySearch,
// two calls looked up at run time, nothing returned.
// The core holds every rule (exact counts, I/O codes, the pump loop); a
// backend forwards (Win32Platform.h says where it does more). Three backends exist: the real Win32
// API, the host file backend used by the tools, and the scriptable test fake.
#pragma once

#include <cstdint>

#include "FileApi.h"

namespace platform {

// Values of the Win32 constants the core passes, so the core needs no
// Windows header (the files' own are in FileApi.h).
constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;
constexpr std::uint32_t kFileAttributeDirectory = 0x10;
constexpr std::uint32_t kSemFailCriticalErrors = 1;
constexpr std::uint32_t kPmRemove = 1;
constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;
constexpr std::uint32_t kQsAllInput = 0xFF;
constexpr std::uint32_t kWaitFailed = 0xFFFFFFFFu;
constexpr std::uint32_t kMbIconStop = 0x10;
constexpr std::uint32_t kMbYesNoIconQuestion = 0x24;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;
constexpr std::uint32_t kMaxPath = 260;
constexpr std::uint32_t kOsVersionInfoSize = 148;
constexpr std::uint32_t kTokenQuery = 0x0008;
constexpr std::uint32_t kTokenUser = 1;        // TOKEN_INFORMATION_CLASS
constexpr std::uint32_t kTokenElevation = 20;  // a DWORD, non-zero when elevated
// The token's default owner of what it creates: TOKEN_OWNER, a SID pointer.
constexpr std::uint32_t kTokenOwner = 4;
// Unattended runs: the window station's flags and the event log.
constexpr std::int32_t kUoiFlags = 1;     // USEROBJECTFLAGS, 12 bytes, dwFlags last
constexpr std::uint32_t kWsfVisible = 1;  // the station has a visible display
constexpr std::uint16_t kEventlogErrorType = 1;
constexpr std::uint16_t kEventlogWarningType = 2;
constexpr std::uint32_t kMovefileDelayUntilReboot = 0x4;
constexpr std::uint32_t kCpAcp = 0;
constexpr std::uint32_t kWcNoBestFitChars = 0x400;
// Holding the private folder and the program's file: the folder opened as
// a folder (backup semantics), the reparse point itself rather than where
// it leads; list (read) access, which takes part in share checks.
constexpr std::uint32_t kFileListDirectory = 0x1;
constexpr std::uint32_t kReadControl = 0x00020000;
constexpr std::uint32_t kFileFlagBackupSemantics = 0x02000000;
constexpr std::uint32_t kFileFlagOpenReparsePoint = 0x00200000;
constexpr std::uint32_t kFileAttributeReparsePoint = 0x400;
constexpr std::uint32_t kOwnerSecurityInformation = 0x1;

// What GetFileInformationByHandle tells of a file: its attributes and what
// names it among all files (the volume's serial number and the file index).
struct TFileInformation {
  std::uint32_t attributes;
  std::uint32_t volumeSerialNumber;
  std::uint32_t fileIndexHigh;
  std::uint32_t fileIndexLow;
};

// STARTUPINFOW on the 32-bit target: 68 bytes, `cb` first.
struct TStartupInfo {
  std::uint32_t cb;
  std::uint8_t rest[64];
};
static_assert(sizeof(TStartupInfo) == 68);

struct TProcessInformation {
  THandle hProcess;
  THandle hThread;
  std::uint32_t dwProcessId;
  std::uint32_t dwThreadId;
};

// Laid out as MSG (28 bytes on the 32-bit target), so the backend can pass
// it through unchanged.
struct TMessage {
  std::uintptr_t hwnd;
  std::uint32_t message;
  std::uintptr_t wParam;
  std::intptr_t lParam;
  std::uint32_t time;
  std::int32_t ptX, ptY;
};

// Everything else the loader needs, on top of the files.
class Platform : public FileApi {
 public:
  // Start-up: keeps the program's own and the current folder out of the
  // library search. Called before anything else.
  virtual void RestrictLibrarySearch() = 0;

  // Version and identity.
  virtual bool GetVersionExA(std::uint32_t& platformId) = 0;  // size 148
  virtual std::uint32_t GetModuleFileNameA(char* buffer, std::uint32_t size) = 0;
  // Whether `file` is the file the running program's image was mapped
  // from: a read-only view of its first page compared with the image by
  // ntdll's NtAreMappedFilesTheSame (looked up at run time). False, with
  // the system's code, when no view can be made; otherwise `same` says
  // it, true where the system has no such call (before Windows XP).
  virtual bool IsOwnImageFile(THandle file, bool& same) = 0;
  // The command line as the process was given it, in wide text: read only.
  virtual const char16_t* GetCommandLineW() = 0;

  // Environment, attributes, folders.
  virtual std::uint32_t GetEnvironmentVariableA(const char* name, char* buffer,
                                                std::uint32_t size) = 0;
  virtual std::uint32_t SetErrorMode(std::uint32_t mode) = 0;
  virtual std::uint32_t GetFileAttributesA(const char* path) = 0;
  virtual std::uint32_t GetWindowsDirectoryA(char* buffer, std::uint32_t size) = 0;
  virtual std::uint32_t GetFullPathNameA(const char* path, std::uint32_t size, char* buffer) = 0;
  virtual bool DeleteFileA(const char* path) = 0;
  virtual void Sleep(std::uint32_t milliseconds) = 0;

  // The private extraction folder: a name from the system's cryptographic
  // random source, the current user and elevation from the process token, a
  // folder made with a security descriptor in self-relative form (null: the
  // default one).
  // RtlGenRandom (advapi32's SystemFunction036): fills the buffer; false on
  // failure.
  virtual bool RtlGenRandom(void* buffer, std::uint32_t size) = 0;
  // OpenProcessToken(GetCurrentProcess(), access, &token).
  virtual bool OpenProcessToken(std::uint32_t access, THandle& token) = 0;
  virtual bool GetTokenInformation(THandle token, std::uint32_t infoClass, void* buffer,
                                   std::uint32_t size, std::uint32_t& returned) = 0;
  virtual bool CreateDirectoryA(const char* path, const void* securityDescriptor) = 0;
  virtual bool RemoveDirectoryA(const char* path) = 0;
  virtual bool GetFileInformationByHandle(THandle file, TFileInformation& information) = 0;
  // The security descriptor of what `handle` opened, self-relative, the
  // parts that `requested` names; `needed` gets the size it takes.
  virtual bool GetKernelObjectSecurity(THandle handle, std::uint32_t requested, void* buffer,
                                       std::uint32_t size, std::uint32_t& needed) = 0;

  // Paths as Windows holds them: wide text (UTF-16), its short form, and
  // the ANSI code page's form of it. WideCharToMultiByte passes no default
  // character; usedDefault (a BOOL) may be null.
  virtual std::uint32_t GetModuleFileNameW(char16_t* buffer, std::uint32_t size) = 0;
  virtual std::uint32_t GetEnvironmentVariableW(const char16_t* name, char16_t* buffer,
                                                std::uint32_t size) = 0;
  virtual std::uint32_t GetShortPathNameW(const char16_t* path, char16_t* buffer,
                                          std::uint32_t size) = 0;
  virtual int WideCharToMultiByte(std::uint32_t codePage, std::uint32_t flags, const char16_t* wide,
                                  int wideCount, char* buffer, int size,
                                  std::int32_t* usedDefault) = 0;
  virtual int MultiByteToWideChar(std::uint32_t codePage, std::uint32_t flags, const char* text,
                                  int count, char16_t* buffer, int size) = 0;

  // Files: FileApi.h.

  // Processes and the message queue. The command line is wide text, which
  // the system may change in place while it starts the process.
  virtual bool CreateProcessW(const char16_t* applicationName, char16_t* commandLine,
                              bool inheritHandles, std::uint32_t creationFlags,
                              TStartupInfo& startup, TProcessInformation& info) = 0;
  virtual bool PeekMessageA(TMessage& msg, std::uint32_t hwnd, std::uint32_t first,
                            std::uint32_t last, std::uint32_t remove) = 0;
  virtual bool TranslateMessage(const TMessage& msg) = 0;
  virtual std::intptr_t DispatchMessageA(const TMessage& msg) = 0;
  virtual std::uint32_t MsgWaitForMultipleObjects(std::uint32_t count, const THandle* handles,
                                                  bool waitAll, std::uint32_t milliseconds,
                                                  std::uint32_t wakeMask) = 0;
  virtual bool GetExitCodeProcess(THandle process, std::uint32_t& exitCode) = 0;

  // User interface and errors (GetLastError: FileApi.h).
  virtual int MessageBoxA(const char* text, const char* caption, std::uint32_t style) = 0;
  virtual std::uint32_t FormatMessageA(std::uint32_t flags, std::uint32_t code,
                                       std::uint32_t language, char* buffer,
                                       std::uint32_t size) = 0;

  // Unattended runs: whether anyone can see a box, and the Application
  // event log for when no one can.
  // The process's window station; 0 on failure. Never closed.
  virtual THandle GetProcessWindowStation() = 0;
  virtual bool GetUserObjectInformationA(THandle object, std::int32_t index, void* buffer,
                                         std::uint32_t size, std::uint32_t& needed) = 0;
  // On the local computer; 0 on failure.
  virtual THandle RegisterEventSourceA(const char* sourceName) = 0;
  // No user SID, no raw data.
  virtual bool ReportEventA(THandle eventLog, std::uint16_t type, std::uint16_t category,
                            std::uint32_t eventId, std::uint16_t stringCount,
                            const char** strings) = 0;
  virtual bool DeregisterEventSource(THandle eventLog) = 0;
  // The session a process runs in: session 0 holds the services, whose
  // window station nobody sees.
  virtual std::uint32_t GetCurrentProcessId() = 0;
  virtual bool ProcessIdToSessionId(std::uint32_t processId, std::uint32_t& sessionId) = 0;
  // Files that cannot go now: with kMovefileDelayUntilReboot and no new
  // name, removed at the next restart (which needs an administrator's
  // rights); false on failure.
  virtual bool MoveFileExA(const char* existing, const char* newName, std::uint32_t flags) = 0;
};

}  // namespace platform
