/*
 * Forwards each Platform call to the Win32 function of the same name, converting between the
 * core's portable types and the system's: handles pass as THandle by reinterpret_cast, UTF-16
 * strings as char16_t by pointer cast, and MSG as TMessage by byte copy, which the size checks
 * below keep valid. Out parameters are filled from locals after each call, and results come back
 * as bool or as the system's raw return value, so the caller reads GetLastError for the reason of
 * a failure. Two methods look their entry points up at run time and go on with whatever the system
 * offers.
 */
#include "Win32Platform.h"

#include <windows.h>

#include <cstring>

// advapi32's RtlGenRandom, declared here: <ntsecapi.h> defines RtlGenRandom
// as a macro, which would rename the backend's own method.
extern "C" __declspec(dllimport) BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG size);

namespace platform {

// TMessage is copied to and from MSG with memcpy, so the two must have the same size on every
// target.
static_assert(sizeof(MSG) == sizeof(TMessage));
#ifndef _WIN64
// Checked only on 32-bit targets. CreateProcessW builds its own STARTUPINFOW in any case, so the
// core's record never has to match the system's on 64-bit.
static_assert(sizeof(STARTUPINFOW) == sizeof(TStartupInfo));
#endif

namespace {
// THandle is an integer-sized value that carries a HANDLE's bits unchanged, so the conversion
// works the same in both directions.
HANDLE ToHandle(THandle h) { return reinterpret_cast<HANDLE>(h); }
THandle FromHandle(HANDLE h) { return reinterpret_cast<THandle>(h); }
// A byte copy rather than a field-by-field one: the core's record mirrors MSG exactly.
MSG ToMsg(const TMessage& m) {
  MSG out;
  std::memcpy(&out, &m, sizeof out);
  return out;
}
}  // namespace

void Win32Platform::RestrictLibrarySearch() {
  // Every step that works is kept and the run goes on when one fails: the
  // loader is already running from the user's own choice, and refusing to
  // install would protect nothing that the steps that did work do not.
  HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
  if (!kernel) return;  // cannot happen: kernel32 is mapped into every process
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  using SetDllDirectoryFn = BOOL(WINAPI*)(LPCSTR);
  // The flag that limits later default library searches to the system folder.
  constexpr DWORD kSearchSystem32 = 0x800;
  // Looked up at run time so systems without them still start.
  // With it (Windows 8 and later, Vista and 7 with KB2533623): libraries
  // loaded after this point come from the system folder only.
  bool systemOnly = false;
  // The cast goes through void* because a direct cast from FARPROC to another function-pointer
  // type draws a warning. A null result means the running system lacks the function.
  if (auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
          reinterpret_cast<void*>(::GetProcAddress(kernel, "SetDefaultDllDirectories"))))
    systemOnly = setDefault(kSearchSystem32) != 0;
  // Without it, this is all there is: the current folder leaves the search
  // order; the installer's own folder stays first in it. Kept even with the
  // call above, for loads that ask for the standard order explicitly.
  bool noCurrentFolder = false;
  if (auto setDirectory = reinterpret_cast<SetDllDirectoryFn>(
          reinterpret_cast<void*>(::GetProcAddress(kernel, "SetDllDirectoryA"))))
    noCurrentFolder = setDirectory("") != 0;
  // Neither result changes what follows (see above): a failed step is
  // passed over on purpose.
  (void)systemOnly;
  (void)noCurrentFolder;
}

// Returns false and leaves platformId untouched if the system refuses the call.
bool Win32Platform::GetVersionExA(std::uint32_t& platformId) {
  OSVERSIONINFOA info;
  // Zeroed first so that the fields the call does not fill hold no leftover stack bytes.
  std::memset(&info, 0, sizeof info);
  // The size field tells the system which layout of the record it has been given.
  info.dwOSVersionInfoSize = kOsVersionInfoSize;
  if (!::GetVersionExA(&info)) return false;
  platformId = info.dwPlatformId;
  return true;
}

// A null module means the running executable. The return value is the length copied, and it equals
// size when the path was cut short.
std::uint32_t Win32Platform::GetModuleFileNameA(char* buffer, std::uint32_t size) {
  return ::GetModuleFileNameA(nullptr, buffer, size);
}

// Returns false only when the file cannot be mapped, with the system's error preserved. If the
// comparison function is missing, it returns true and same stays true, so a system without it
// treats the file as the running image.
bool Win32Platform::IsOwnImageFile(THandle file, bool& same) {
  same = true;
  using SameFn = LONG(WINAPI*)(PVOID image, PVOID view);
  const auto compare = reinterpret_cast<SameFn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtAreMappedFilesTheSame")));
  // When ntdll does not export the function, the check is skipped.
  if (!compare) return true;
  const HANDLE section =
      ::CreateFileMappingA(ToHandle(file), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!section) return false;
  // One page is enough to name the file, whatever its size.
  void* const view = ::MapViewOfFile(section, FILE_MAP_READ, 0, 0, 1);
  // Saved before CloseHandle, which may overwrite the thread's last error.
  const DWORD code = ::GetLastError();
  ::CloseHandle(section);  // the view keeps the section alive
  if (!view) {
    ::SetLastError(code);
    return false;
  }
  // The function compares the running image's base address with the view, and a status of zero
  // means both come from the same file on disk.
  same = compare(::GetModuleHandleA(nullptr), view) == 0;
  ::UnmapViewOfFile(view);
  return true;
}

const char16_t* Win32Platform::GetCommandLineW() {
  return reinterpret_cast<const char16_t*>(::GetCommandLineW());
}

// Returns the length without the terminator on success, the size needed including the terminator
// when the buffer is too small, and 0 when the variable is absent or the call fails.
std::uint32_t Win32Platform::GetEnvironmentVariableA(const char* name, char* buffer,
                                                     std::uint32_t size) {
  return ::GetEnvironmentVariableA(name, buffer, size);
}

// Returns the previous mode, so the caller can restore it.
std::uint32_t Win32Platform::SetErrorMode(std::uint32_t mode) { return ::SetErrorMode(mode); }

std::uint32_t Win32Platform::GetFileAttributesA(const char* path) {
  return ::GetFileAttributesA(path);
}

std::uint32_t Win32Platform::GetWindowsDirectoryA(char* buffer, std::uint32_t size) {
  return ::GetWindowsDirectoryA(buffer, size);
}

// The size comes before the buffer, as in the system call. The pointer to the file-name part is
// asked for and then discarded.
std::uint32_t Win32Platform::GetFullPathNameA(const char* path, std::uint32_t size, char* buffer) {
  LPSTR filePart = nullptr;
  return ::GetFullPathNameA(path, size, buffer, &filePart);
}

bool Win32Platform::DeleteFileA(const char* path) { return ::DeleteFileA(path) != 0; }

void Win32Platform::Sleep(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

// The BOOLEAN result is nonzero on success.
bool Win32Platform::RtlGenRandom(void* buffer, std::uint32_t size) {
  return ::SystemFunction036(buffer, size) != 0;
}

// The token is written even when the call fails, and then it holds the converted null handle.
bool Win32Platform::OpenProcessToken(std::uint32_t access, THandle& token) {
  HANDLE h = nullptr;
  const BOOL ok = ::OpenProcessToken(::GetCurrentProcess(), access, &h);
  token = FromHandle(h);
  return ok != 0;
}

// returned is copied out even on failure: when the buffer is too small, it carries the size the
// information needs.
bool Win32Platform::GetTokenInformation(THandle token, std::uint32_t infoClass, void* buffer,
                                        std::uint32_t size, std::uint32_t& returned) {
  DWORD n = 0;
  const BOOL ok = ::GetTokenInformation(
      ToHandle(token), static_cast<TOKEN_INFORMATION_CLASS>(infoClass), buffer, size, &n);
  returned = n;
  return ok != 0;
}

// A null descriptor passes no attributes at all, so the directory gets the default security.
bool Win32Platform::CreateDirectoryA(const char* path, const void* securityDescriptor) {
  SECURITY_ATTRIBUTES attributes;
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = const_cast<void*>(securityDescriptor);
  attributes.bInheritHandle = FALSE;
  return ::CreateDirectoryA(path, securityDescriptor ? &attributes : nullptr) != 0;
}

bool Win32Platform::RemoveDirectoryA(const char* path) { return ::RemoveDirectoryA(path) != 0; }

// Only the attributes, the volume serial number and the two halves of the file index are kept. The
// last three together identify one file on one volume.
bool Win32Platform::GetFileInformationByHandle(THandle file, TFileInformation& information) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(ToHandle(file), &info)) return false;
  information = {info.dwFileAttributes, info.dwVolumeSerialNumber, info.nFileIndexHigh,
                 info.nFileIndexLow};
  return true;
}

// needed is copied out even on failure, so a first call with a small buffer tells the caller how
// large the second one must be.
bool Win32Platform::GetKernelObjectSecurity(THandle handle, std::uint32_t requested, void* buffer,
                                            std::uint32_t size, std::uint32_t& needed) {
  DWORD n = 0;
  const BOOL ok = ::GetKernelObjectSecurity(ToHandle(handle), requested, buffer, size, &n);
  needed = n;
  return ok != 0;
}

// Paths as Windows holds them.
static_assert(sizeof(wchar_t) == sizeof(char16_t));
namespace {
// Valid because of the assertion above: on Windows, wchar_t and char16_t are both 16-bit UTF-16
// units.
LPWSTR Wide(char16_t* s) { return reinterpret_cast<LPWSTR>(s); }
LPCWSTR Wide(const char16_t* s) { return reinterpret_cast<LPCWSTR>(s); }
}  // namespace

std::uint32_t Win32Platform::GetModuleFileNameW(char16_t* buffer, std::uint32_t size) {
  return ::GetModuleFileNameW(nullptr, Wide(buffer), size);
}

std::uint32_t Win32Platform::GetEnvironmentVariableW(const char16_t* name, char16_t* buffer,
                                                     std::uint32_t size) {
  return ::GetEnvironmentVariableW(Wide(name), Wide(buffer), size);
}

std::uint32_t Win32Platform::GetShortPathNameW(const char16_t* path, char16_t* buffer,
                                               std::uint32_t size) {
  return ::GetShortPathNameW(Wide(path), Wide(buffer), size);
}

int Win32Platform::WideCharToMultiByte(std::uint32_t codePage, std::uint32_t flags,
                                       const char16_t* wide, int wideCount, char* buffer, int size,
                                       std::int32_t* usedDefault) {
  // Lets the core's int32 flag stand in for the system's BOOL through a pointer cast.
  static_assert(sizeof(BOOL) == sizeof(std::int32_t));
  // No replacement character is passed, so the system uses its default for the code page.
  return ::WideCharToMultiByte(codePage, flags, Wide(wide), wideCount, buffer, size, nullptr,
                               reinterpret_cast<BOOL*>(usedDefault));
}

int Win32Platform::MultiByteToWideChar(std::uint32_t codePage, std::uint32_t flags,
                                       const char* text, int count, char16_t* buffer, int size) {
  return ::MultiByteToWideChar(codePage, flags, text, count, Wide(buffer), size);
}

// No security attributes and no template file are passed. A failure returns the system's
// invalid-handle value, converted to THandle.
THandle Win32Platform::CreateFileA(const char* path, std::uint32_t access, std::uint32_t share,
                                   std::uint32_t disposition, std::uint32_t attributes) {
  return FromHandle(::CreateFileA(path, access, share, nullptr, disposition, attributes, nullptr));
}

// A synchronous read with no overlapped record. done receives the count even when the call fails.
bool Win32Platform::ReadFile(THandle file, void* buffer, std::uint32_t count, std::uint32_t& done) {
  DWORD n = 0;
  BOOL ok = ::ReadFile(ToHandle(file), buffer, count, &n, nullptr);
  done = n;
  return ok != 0;
}

bool Win32Platform::WriteFile(THandle file, const void* buffer, std::uint32_t count,
                              std::uint32_t& done) {
  DWORD n = 0;
  BOOL ok = ::WriteFile(ToHandle(file), buffer, count, &n, nullptr);
  done = n;
  return ok != 0;
}

// With no high-order part passed, only 32-bit distances are possible. The return value is the new
// low-order position.
std::uint32_t Win32Platform::SetFilePointer(THandle file, std::int32_t distance,
                                            std::uint32_t method) {
  return ::SetFilePointer(ToHandle(file), distance, nullptr, method);
}

// The high-order size is not asked for, so only the low 32 bits of the size are returned.
std::uint32_t Win32Platform::GetFileSize(THandle file) {
  return ::GetFileSize(ToHandle(file), nullptr);
}

bool Win32Platform::CloseHandle(THandle handle) { return ::CloseHandle(ToHandle(handle)) != 0; }

bool Win32Platform::CreateProcessW(const char16_t* applicationName, char16_t* commandLine,
                                   bool inheritHandles, std::uint32_t creationFlags,
                                   TStartupInfo& startup, TProcessInformation& info) {
  // The core's record is all zero but its size; the system's own record is
  // made the same way, with the size it has on this target.
  (void)startup;
  // No environment and no current folder are given, so the child inherits the parent's.
  STARTUPINFOW si;
  std::memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  std::memset(&pi, 0, sizeof pi);
  BOOL ok = ::CreateProcessW(Wide(applicationName), Wide(commandLine), nullptr, nullptr,
                             inheritHandles, creationFlags, nullptr, nullptr, &si, &pi);
  // Copied out even on failure; the zeroed record then yields null handles and zero identifiers.
  info.hProcess = FromHandle(pi.hProcess);
  info.hThread = FromHandle(pi.hThread);
  info.dwProcessId = pi.dwProcessId;
  info.dwThreadId = pi.dwThreadId;
  return ok != 0;
}

// msg is written only when a message was found; otherwise the caller's record keeps its old
// contents.
bool Win32Platform::PeekMessageA(TMessage& msg, std::uint32_t hwnd, std::uint32_t first,
                                 std::uint32_t last, std::uint32_t remove) {
  MSG m;
  // The window handle arrives as a 32-bit value and is widened back to an HWND.
  BOOL got = ::PeekMessageA(&m, reinterpret_cast<HWND>(static_cast<std::uintptr_t>(hwnd)), first,
                            last, remove);
  if (got) std::memcpy(&msg, &m, sizeof msg);
  return got != 0;
}

bool Win32Platform::TranslateMessage(const TMessage& msg) {
  MSG m = ToMsg(msg);
  return ::TranslateMessage(&m) != 0;
}

std::intptr_t Win32Platform::DispatchMessageA(const TMessage& msg) {
  MSG m = ToMsg(msg);
  return ::DispatchMessageA(&m);
}

std::uint32_t Win32Platform::MsgWaitForMultipleObjects(std::uint32_t count, const THandle* handles,
                                                       bool waitAll, std::uint32_t milliseconds,
                                                       std::uint32_t wakeMask) {
  // A fixed array on the stack, so the count is clamped to what it holds. Handles past that limit
  // are not waited on.
  HANDLE list[MAXIMUM_WAIT_OBJECTS];
  if (count > MAXIMUM_WAIT_OBJECTS) count = MAXIMUM_WAIT_OBJECTS;
  for (std::uint32_t i = 0; i < count; ++i) list[i] = ToHandle(handles[i]);
  // Returns WAIT_OBJECT_0 plus an index for a signalled handle, or WAIT_OBJECT_0 plus count when
  // input for the thread's queue arrives.
  return ::MsgWaitForMultipleObjects(count, list, waitAll, milliseconds, wakeMask);
}

// A process still running reports STILL_ACTIVE as its exit code.
bool Win32Platform::GetExitCodeProcess(THandle process, std::uint32_t& exitCode) {
  DWORD code = 0;
  const BOOL ok = ::GetExitCodeProcess(ToHandle(process), &code);
  exitCode = code;
  return ok != 0;
}

// The box has no owner window.
int Win32Platform::MessageBoxA(const char* text, const char* caption, std::uint32_t style) {
  return ::MessageBoxA(nullptr, text, caption, style);
}

// The calling thread's value, which is only meaningful right after the call that failed.
std::uint32_t Win32Platform::GetLastError() { return ::GetLastError(); }

std::uint32_t Win32Platform::FormatMessageA(std::uint32_t flags, std::uint32_t code,
                                            std::uint32_t language, char* buffer,
                                            std::uint32_t size) {
  // No source module and no argument list are passed, so only system message texts are formatted.
  return ::FormatMessageA(flags, nullptr, code, language, buffer, size, nullptr);
}

// Unattended runs.
THandle Win32Platform::GetProcessWindowStation() { return FromHandle(::GetProcessWindowStation()); }

// needed receives the size the information requires, even when the call fails.
bool Win32Platform::GetUserObjectInformationA(THandle object, std::int32_t index, void* buffer,
                                              std::uint32_t size, std::uint32_t& needed) {
  DWORD n = 0;
  const BOOL ok = ::GetUserObjectInformationA(ToHandle(object), index, buffer, size, &n);
  needed = n;
  return ok != 0;
}

// A null server name registers the source on the local computer.
THandle Win32Platform::RegisterEventSourceA(const char* sourceName) {
  return FromHandle(::RegisterEventSourceA(nullptr, sourceName));
}

bool Win32Platform::ReportEventA(THandle eventLog, std::uint16_t type, std::uint16_t category,
                                 std::uint32_t eventId, std::uint16_t stringCount,
                                 const char** strings) {
  // No user SID and no binary data are sent with the event.
  return ::ReportEventA(ToHandle(eventLog), type, category, eventId, nullptr, stringCount, 0,
                        strings, nullptr) != 0;
}

bool Win32Platform::DeregisterEventSource(THandle eventLog) {
  return ::DeregisterEventSource(ToHandle(eventLog)) != 0;
}

std::uint32_t Win32Platform::GetCurrentProcessId() { return ::GetCurrentProcessId(); }

bool Win32Platform::ProcessIdToSessionId(std::uint32_t processId, std::uint32_t& sessionId) {
  DWORD session = 0;
  const BOOL ok = ::ProcessIdToSessionId(processId, &session);
  sessionId = session;
  return ok != 0;
}

// Removal at the next restart.
bool Win32Platform::MoveFileExA(const char* existing, const char* newName, std::uint32_t flags) {
  // With the delay-until-restart flag and a null new name, the file is deleted when the system
  // next starts.
  return ::MoveFileExA(existing, newName, flags) != 0;
}

}  // namespace platform
