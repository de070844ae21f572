// A scriptable, in-memory platform for tests. It records every call in
// order, answers from scripted values, and can fail any single call with any
// system error code.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/FolderApi.h"
#include "platform/Platform.h"
#include "platform/SystemErrors.h"

namespace fake {

using Bytes = std::vector<std::uint8_t>;

// Latin-1 bytes as wide text, and wide text as UTF-8 (for messages and
// call records).
std::u16string Widen(const std::string& latin1);
std::string Utf8(const std::u16string& wide);

struct Call {
  std::string name;  // the Win32 name, e.g. "ReadFile"
  std::string args;  // a readable rendering of the arguments
};

struct Box {
  std::string text;
  std::string caption;
  std::uint32_t style;
};

// An entry written to the event log.
struct Event {
  std::string source;
  std::uint16_t type;
  std::uint16_t category;
  std::uint32_t id;
  std::vector<std::string> strings;
};

struct StartedProcess {
  std::u16string commandLineW;  // as given to CreateProcessW
  // What an ANSI program reads of it (GetCommandLineA): the code page's
  // form with best fit and '?' for the rest.
  std::string commandLine;
  bool applicationNameNull;
  bool inheritHandles;
  std::uint32_t creationFlags;
  platform::TStartupInfo startup;
  std::u16string applicationName;   // FolderApi's start: the program's full path
  std::u16string currentDirectory;  // FolderApi's start: where it runs
};

// Also the generic setup program's wide calls (FolderApi): a wide path
// names what its UTF-8 form names among the ANSI calls' paths, less a
// leading \\?\ (so ASCII paths are shared by both).
class FakePlatform : public platform::Platform, public platform::FolderApi {
 public:
  FakePlatform();

  // ---- Scripted state -------------------------------------------------
  // Files and folders, by full path as given (no case folding).
  std::map<std::string, Bytes> files;
  std::set<std::string> folders;
  // Paths whose opening fails with a sharing violation.
  std::set<std::string> lockedPaths;
  // Paths whose deletion fails with a sharing violation (the file stays).
  std::set<std::string> undeletablePaths;
  // Read-only files: their deletion is refused (access denied) until
  // SetFileAttributesW clears the attribute.
  std::set<std::string> readOnly;
  std::string systemDirectory = "C:\\WINDOWS\\system32";
  // Writes that would make a file larger than this fail with code 112.
  std::optional<std::uint64_t> diskCapacity;

  std::optional<std::uint32_t> platformId = 2;  // nullopt: GetVersionExA fails
  std::string moduleFileName = "C:\\Setup\\inst.exe";
  // The installer's file is no longer the one the running image was mapped
  // from (renamed away and another put in its place): IsOwnImageFile says
  // so of every file.
  bool imageReplaced = false;
  // The command line as Latin-1 bytes; commandLineW, when set, in its place.
  std::string commandLine = "C:\\Setup\\inst.exe";
  std::optional<std::u16string> commandLineW;
  std::map<std::string, std::string> environment;
  std::string windowsDirectory = "C:\\WINDOWS";
  std::string currentDirectory = "C:\\Work";
  // Overrides of GetFullPathNameA by input path; the value is what the
  // system would write (it may be longer than the buffer).
  std::map<std::string, std::string> fullPathOverrides;
  // Count GetWindowsDirectoryA returns; by default the length written.
  std::optional<std::uint32_t> windowsDirectoryResult;
  std::uint32_t errorMode = 0;
  // What RtlGenRandom hands out, 4 bytes at a time (little-endian); once
  // they are used up, a fixed sequence of distinct numbers.
  std::deque<std::uint32_t> randomNumbers;
  // TokenElevation's answer; nullopt: the query fails (a system before it).
  std::optional<bool> elevated = false;
  // The started program's exit code (GetExitCodeProcess).
  std::uint32_t exitCode = 0;
  // The process token's user: S-1-5-21-1-2-3-1001 unless changed, and where
  // GetTokenInformation puts it behind the TOKEN_USER record (its pointer
  // says so; tests move it to see a bad answer refused).
  Bytes userSid = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0,    0, 1, 0,
                   0, 0, 2, 0, 0, 0, 3, 0, 0,  0, 0xE9, 3, 0, 0};
  std::ptrdiff_t tokenSidOffset = 2 * sizeof(void*);
  // TokenOwner's SID, laid out as the user's: S-1-5-32-544 (Administrators)
  // unless changed.
  Bytes ownerSid = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
  // Security descriptors given to CreateDirectoryA, by path (self-relative;
  // empty for none).
  std::map<std::string, Bytes> folderSecurity;
  // The owner SIDs of files and folders by path, as GetKernelObjectSecurity
  // reads them; a path missing here is the user's. What the loader makes
  // gets the token's owner when elevated, the user otherwise, as on Windows.
  std::map<std::string, Bytes> owners;
  // Folders that are reparse points (junctions).
  std::set<std::string> reparsePoints;
  // The session the process runs in (ProcessIdToSessionId).
  std::uint32_t sessionId = 1;
  // What names each file and folder among all, by path (the file index of
  // GetFileInformationByHandle); given out on first use. A test that
  // swaps a file or folder for another erases its entry.
  std::map<std::string, std::uint32_t> fileIds;

  // Paths as Windows holds them. The fake's ANSI code page is Latin-1: wide
  // characters up to U+00FF are their own byte, and WideCharToMultiByte
  // without WC_NO_BEST_FIT_CHARS maps a few others to look-alikes (best fit:
  // L-stroke to L, z-acute to z, o-double-acute to o, the fullwidth quote to
  // '"'), every other one to '?'. MultiByteToWideChar is the reverse.
  // The wide module path; unset: moduleFileName widened.
  std::optional<std::u16string> moduleFileNameW;
  // Wide values by name; a name missing here: its `environment` value widened.
  std::map<std::string, std::u16string> environmentW;
  // GetShortPathNameW's answers by path (without a \\?\ prefix, which the
  // answer then carries too). Another path that names a file or folder
  // exactly in ANSI is its own short form; any other is not found. A path of
  // kMaxPath characters or more without the prefix is refused (code 206).
  std::map<std::u16string, std::u16string> shortNames;
  // The ANSI code page is UTF-8: WideCharToMultiByte refuses the no-best-fit
  // flag and the used-default question (with utf8Refusal: Wine's 87, or 1004
  // as Windows documents for the flag), and maps every character, a lone
  // surrogate as U+FFFD.
  bool utf8AnsiCodePage = false;
  std::uint32_t utf8Refusal = platform::kErrorInvalidParameter;
  // The code page's form of wide text, as the system's ANSI calls give it.
  std::string AnsiForm(const std::u16string& wide) const;

  // Answers of MessageBoxA in order; when empty, answerDefault.
  std::deque<int> boxAnswers;
  int boxAnswerDefault = platform::kIdYes;
  // System texts by error code; missing codes fail the lookup.
  std::map<std::uint32_t, std::string> systemTexts;
  // Results of MsgWaitForMultipleObjects in order; when empty, 0.
  std::deque<std::uint32_t> waitResults;
  // Messages that PeekMessageA hands out, in order.
  std::deque<platform::TMessage> queue;
  // Messages posted to the queue each time a wait returns 1.
  std::function<void(FakePlatform&)> onWait;
  // Runs inside a successful CreateProcessW (the child "runs" here).
  std::function<void(FakePlatform&, const StartedProcess&)> onCreateProcess;

  // Runs as every call begins (true) and again as it returns (false),
  // around all of the fake's own work for it, the record of its arguments
  // included: a test can pause or count things there without wrapping the
  // whole interface.
  std::function<void(bool begins)> onCall;

  // The process's window station: its UOI_FLAGS (visible unless changed).
  std::uint32_t stationFlags = platform::kWsfVisible;

  // ---- Fault injection ------------------------------------------------
  // Fail the nth call (1-based) of the named operation with the code.
  void FailNth(const std::string& name, int nth, std::uint32_t code);
  // Fail the call with this 1-based position among all calls.
  void FailCallNumber(int number, std::uint32_t code);
  // Make the nth ReadFile or WriteFile succeed with at most this many bytes.
  void ShortNth(const std::string& name, int nth, std::uint32_t count);
  // Fail `count` calls of the named operation in a row, from its nth on, with
  // the code: another program that holds a file for a while.
  void FailRun(const std::string& name, int nth, int count, std::uint32_t code);
  // Every fault above withdrawn: what a test does after the run under test
  // (reading back what it left, say) meets none of them.
  void ClearFaults();

  // ---- What happened --------------------------------------------------
  std::vector<Call> calls;
  std::vector<Box> boxes;
  std::vector<StartedProcess> started;
  std::vector<std::string> CallNames() const;
  int CountCalls(const std::string& name) const;
  // The arguments of every call of one operation, in order.
  std::vector<std::string> ArgsOf(const std::string& name) const;
  // The 0-based position of the first call of the operation whose
  // arguments start with the prefix; -1 when there is none.
  int IndexOf(const std::string& name, const std::string& argsPrefix = "") const;
  // The loader's temporary files ("...\LDQ...") and private folders
  // ("...\LDQ-...") still present.
  std::vector<std::string> TemporaryFilesLeft() const;
  std::vector<std::string> TemporaryFoldersLeft() const;
  std::vector<Event> events;                // by successful ReportEventA
  std::vector<std::string> dispatched;      // "Translate:<msg>" / "Dispatch:<msg>"
  std::vector<std::string> createdFolders;  // by successful CreateDirectoryA
  std::size_t OpenHandleCount() const { return handles_.size(); }
  // Whether a file handle on this path is open.
  bool IsOpen(const std::string& path) const;

  // ---- Platform -------------------------------------------------------
  void RestrictLibrarySearch() override;
  bool GetVersionExA(std::uint32_t& platformId) override;
  std::uint32_t GetModuleFileNameA(char* buffer, std::uint32_t size) override;
  bool IsOwnImageFile(platform::THandle file, bool& same) override;
  const char16_t* GetCommandLineW() override;
  std::uint32_t GetEnvironmentVariableA(const char* name, char* buffer,
                                        std::uint32_t size) override;
  std::uint32_t SetErrorMode(std::uint32_t mode) override;
  std::uint32_t GetFileAttributesA(const char* path) override;
  std::uint32_t GetWindowsDirectoryA(char* buffer, std::uint32_t size) override;
  std::uint32_t GetFullPathNameA(const char* path, std::uint32_t size, char* buffer) override;
  bool DeleteFileA(const char* path) override;
  void Sleep(std::uint32_t milliseconds) override;
  bool RtlGenRandom(void* buffer, std::uint32_t size) override;
  bool OpenProcessToken(std::uint32_t access, platform::THandle& token) override;
  bool GetTokenInformation(platform::THandle token, std::uint32_t infoClass, void* buffer,
                           std::uint32_t size, std::uint32_t& returned) override;
  bool CreateDirectoryA(const char* path, const void* securityDescriptor) override;
  bool RemoveDirectoryA(const char* path) override;
  bool GetFileInformationByHandle(platform::THandle file,
                                  platform::TFileInformation& information) override;
  bool GetKernelObjectSecurity(platform::THandle handle, std::uint32_t requested, void* buffer,
                               std::uint32_t size, std::uint32_t& needed) override;
  std::uint32_t GetModuleFileNameW(char16_t* buffer, std::uint32_t size) override;
  std::uint32_t GetEnvironmentVariableW(const char16_t* name, char16_t* buffer,
                                        std::uint32_t size) override;
  std::uint32_t GetShortPathNameW(const char16_t* path, char16_t* buffer,
                                  std::uint32_t size) override;
  int WideCharToMultiByte(std::uint32_t codePage, std::uint32_t flags, const char16_t* wide,
                          int wideCount, char* buffer, int size,
                          std::int32_t* usedDefault) override;
  int MultiByteToWideChar(std::uint32_t codePage, std::uint32_t flags, const char* text, int count,
                          char16_t* buffer, int size) override;
  platform::THandle CreateFileA(const char* path, std::uint32_t access, std::uint32_t share,
                                std::uint32_t disposition, std::uint32_t attributes) override;
  bool ReadFile(platform::THandle file, void* buffer, std::uint32_t count,
                std::uint32_t& done) override;
  bool WriteFile(platform::THandle file, const void* buffer, std::uint32_t count,
                 std::uint32_t& done) override;
  std::uint32_t SetFilePointer(platform::THandle file, std::int32_t distance,
                               std::uint32_t method) override;
  std::uint32_t GetFileSize(platform::THandle file) override;
  bool CloseHandle(platform::THandle handle) override;
  bool CreateProcessW(const char16_t* applicationName, char16_t* commandLine, bool inheritHandles,
                      std::uint32_t creationFlags, platform::TStartupInfo& startup,
                      platform::TProcessInformation& info) override;
  bool PeekMessageA(platform::TMessage& msg, std::uint32_t hwnd, std::uint32_t first,
                    std::uint32_t last, std::uint32_t remove) override;
  bool TranslateMessage(const platform::TMessage& msg) override;
  std::intptr_t DispatchMessageA(const platform::TMessage& msg) override;
  std::uint32_t MsgWaitForMultipleObjects(std::uint32_t count, const platform::THandle* handles,
                                          bool waitAll, std::uint32_t milliseconds,
                                          std::uint32_t wakeMask) override;
  bool GetExitCodeProcess(platform::THandle process, std::uint32_t& code) override;
  int MessageBoxA(const char* text, const char* caption, std::uint32_t style) override;
  std::uint32_t GetLastError() override;
  std::uint32_t FormatMessageA(std::uint32_t flags, std::uint32_t code, std::uint32_t language,
                               char* buffer, std::uint32_t size) override;
  // Unattended runs.
  platform::THandle GetProcessWindowStation() override;
  bool GetUserObjectInformationA(platform::THandle object, std::int32_t index, void* buffer,
                                 std::uint32_t size, std::uint32_t& needed) override;
  platform::THandle RegisterEventSourceA(const char* sourceName) override;
  bool ReportEventA(platform::THandle eventLog, std::uint16_t type, std::uint16_t category,
                    std::uint32_t eventId, std::uint16_t stringCount,
                    const char** strings) override;
  bool DeregisterEventSource(platform::THandle eventLog) override;
  std::uint32_t GetCurrentProcessId() override;
  bool ProcessIdToSessionId(std::uint32_t processId, std::uint32_t& sessionId) override;

  // ---- Removal at the next restart ------------------------------------
  // Paths MoveFileExA was asked to remove at the next restart, in order.
  std::vector<std::string> removedAtRestart;
  // The milliseconds all Sleep calls asked for.
  std::uint64_t SleptMs() const;
  bool MoveFileExA(const char* existing, const char* newName, std::uint32_t flags) override;

  // ---- FolderApi ------------------------------------------------------
  // The process's current folder, as SetCurrentDirectoryW set it.
  std::u16string currentDirectoryW;
  // Threads resumed, processes ended by TerminateProcess.
  int resumed = 0;
  std::vector<std::uint32_t> terminated;
  platform::THandle CreateFileW(const char16_t* path, std::uint32_t access, std::uint32_t share,
                                std::uint32_t disposition, std::uint32_t flags) override;
  bool CreateDirectoryW(const char16_t* path) override;
  bool RemoveDirectoryW(const char16_t* path) override;
  bool DeleteFileW(const char16_t* path) override;
  std::uint32_t GetFileAttributesW(const char16_t* path) override;
  bool SetFileAttributesW(const char16_t* path, std::uint32_t attributes) override;
  platform::THandle FindFirstFileW(const char16_t* pattern, platform::TFindData& found) override;
  bool FindNextFileW(platform::THandle find, platform::TFindData& found) override;
  bool FindClose(platform::THandle find) override;
  bool MoveFileExW(const char16_t* existing, std::uint32_t flags) override;
  bool SetCurrentDirectoryW(const char16_t* path) override;
  std::uint32_t GetSystemDirectoryW(char16_t* buffer, std::uint32_t size) override;
  std::uint32_t GetWindowsDirectoryW(char16_t* buffer, std::uint32_t size) override;
  bool CreateProcessW(const char16_t* applicationName, char16_t* commandLine,
                      std::uint32_t creationFlags, const char16_t* currentDirectory,
                      platform::TProcessInformation& info) override;
  std::uint32_t ResumeThread(platform::THandle thread) override;
  bool TerminateProcess(platform::THandle process, std::uint32_t exitCode) override;
  // What a wide path names among `files` and `folders`.
  static std::string PathKey(const std::u16string& wide);

 private:
  struct OpenFile {
    std::string path;
    std::uint64_t position = 0;
    bool writable = false;
    std::uint32_t access = 0;
    std::uint32_t share = 0;
    bool folder = false;
  };
  enum class HandleKind { File, Process, Thread, Token, EventSource, Search };

  // Runs onCall for the lifetime of one call.
  class Hooked {
   public:
    explicit Hooked(FakePlatform& f) : f_(f) {
      if (f_.onCall) f_.onCall(true);
    }
    ~Hooked() {
      if (f_.onCall) f_.onCall(false);
    }
    Hooked(const Hooked&) = delete;
    Hooked& operator=(const Hooked&) = delete;

   private:
    FakePlatform& f_;
  };

  // The calls shared by the ANSI and the wide forms, by the name recorded.
  platform::THandle OpenPath(const char* name, const std::string& p, std::uint32_t access,
                             std::uint32_t share, std::uint32_t disposition,
                             std::uint32_t attributes);
  bool DeletePath(const char* name, const std::string& p);
  bool MakeFolder(const char* name, const std::string& p, const void* securityDescriptor);
  bool RemoveFolder(const char* name, const std::string& p);
  // Whether a start could map the file at `path` (an "MZ" file); false sets
  // the code the system gives.
  bool IsProgram(const std::string& path);
  std::uint32_t AttributesOf(const char* name, const std::string& p);
  bool RemoveAtRestart(const char* name, const std::string& p, const char* newName,
                       std::uint32_t flags);
  // An open search: the entries left to hand out.
  std::map<platform::THandle, std::deque<platform::TFindData>> searches_;
  // Suspended starts by their thread: the index of their record in `started`.
  std::map<platform::THandle, std::size_t> suspended_;

  // Records the call; returns the code to fail it with, if any. Calls that
  // cannot fail use it alone: the failure is recorded and changes nothing.
  std::optional<std::uint32_t> Enter(const char* name, std::string args);
  // Records the call; true when a failure is injected into it, whose code
  // GetLastError then returns.
  bool Fails(const char* name, std::string args);
  // Whether h is an open handle of that kind; false sets the invalid-handle
  // code.
  bool Known(platform::THandle h, HandleKind kind);
  // The file behind h; null, with the invalid-handle code, when h is not one.
  OpenFile* FileOf(platform::THandle h);
  platform::THandle NewHandle(HandleKind kind);
  // Whether an open with this access and sharing agrees with every handle
  // open on the path, as the system's share check has it.
  bool ShareAllows(const std::string& path, std::uint32_t access, std::uint32_t share) const;
  // The owner of what the process makes now.
  const Bytes& CreatorOwner() const;

  std::map<platform::THandle, HandleKind> handles_;
  std::map<platform::THandle, OpenFile> open_;
  platform::THandle nextHandle_ = 0x100;
  std::uint32_t lastError_ = 0;
  std::uint32_t nextFileId_ = 1;
  std::uint32_t nextRandom_ = 0x3C6EF372;
  std::map<std::string, int> counts_;
  std::map<std::pair<std::string, int>, std::uint32_t> failNth_;
  std::map<int, std::uint32_t> failNumber_;
  std::map<std::pair<std::string, int>, std::uint32_t> shortNth_;
  std::u16string commandLineCopy_;
  std::map<platform::THandle, std::string> eventSources_;
};

}  // namespace fake
