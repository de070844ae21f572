/*
 * Forwards each FolderApi wide-path call to the Win32 function of the same name, reinterpreting
 * char16_t strings as wide pointers and THandle as HANDLE, and turning BOOL results into bool.
 * Find results are copied into TFindData (attributes and the fixed-size name), and CreateProcessW
 * fills TProcessInformation from the system's structure. The failure code stays in the thread's
 * Win32 last error for the caller to read.
 */
#include "Win32FolderApi.h"

#include <windows.h>

#include <cstring>

namespace platform {

namespace {

// Found copies sizeof name bytes, so both name buffers must be the same size or the copy would run
// past one of them.
static_assert(sizeof(TFindData::name) == sizeof(WIN32_FIND_DATAW::cFileName));

LPCWSTR Wide(const char16_t* s) { return reinterpret_cast<LPCWSTR>(s); }
LPWSTR Wide(char16_t* s) { return reinterpret_cast<LPWSTR>(s); }
HANDLE ToHandle(THandle h) { return reinterpret_cast<HANDLE>(h); }
THandle FromHandle(HANDLE h) { return reinterpret_cast<THandle>(h); }

void Found(const WIN32_FIND_DATAW& from, TFindData& to) {
  to.attributes = from.dwFileAttributes;
  std::memcpy(to.name, from.cFileName, sizeof to.name);
}

}  // namespace

THandle Win32FolderApi::CreateFileW(const char16_t* path, std::uint32_t access, std::uint32_t share,
                                    std::uint32_t disposition, std::uint32_t flags) {
  return FromHandle(::CreateFileW(Wide(path), access, share, nullptr, disposition, flags, nullptr));
}

bool Win32FolderApi::CreateDirectoryW(const char16_t* path) {
  return ::CreateDirectoryW(Wide(path), nullptr) != 0;
}

bool Win32FolderApi::RemoveDirectoryW(const char16_t* path) {
  return ::RemoveDirectoryW(Wide(path)) != 0;
}

bool Win32FolderApi::DeleteFileW(const char16_t* path) { return ::DeleteFileW(Wide(path)) != 0; }

std::uint32_t Win32FolderApi::GetFileAttributesW(const char16_t* path) {
  return ::GetFileAttributesW(Wide(path));
}

bool Win32FolderApi::SetFileAttributesW(const char16_t* path, std::uint32_t attributes) {
  return ::SetFileAttributesW(Wide(path), attributes) != 0;
}

THandle Win32FolderApi::FindFirstFileW(const char16_t* pattern, TFindData& found) {
  WIN32_FIND_DATAW data;
  const HANDLE h = ::FindFirstFileW(Wide(pattern), &data);
  // On failure found is left as it was; the caller gets INVALID_HANDLE_VALUE as a THandle.
  if (h != INVALID_HANDLE_VALUE) Found(data, found);
  return FromHandle(h);
}

bool Win32FolderApi::FindNextFileW(THandle find, TFindData& found) {
  WIN32_FIND_DATAW data;
  if (!::FindNextFileW(ToHandle(find), &data)) return false;
  Found(data, found);
  return true;
}

bool Win32FolderApi::FindClose(THandle find) { return ::FindClose(ToHandle(find)) != 0; }

bool Win32FolderApi::MoveFileExW(const char16_t* existing, std::uint32_t flags) {
  // The new name is always null, so this call can only remove or schedule the removal of existing,
  // as flags decide.
  return ::MoveFileExW(Wide(existing), nullptr, flags) != 0;
}

bool Win32FolderApi::SetCurrentDirectoryW(const char16_t* path) {
  return ::SetCurrentDirectoryW(Wide(path)) != 0;
}

std::uint32_t Win32FolderApi::GetSystemDirectoryW(char16_t* buffer, std::uint32_t size) {
  return ::GetSystemDirectoryW(Wide(buffer), size);
}

std::uint32_t Win32FolderApi::GetWindowsDirectoryW(char16_t* buffer, std::uint32_t size) {
  return ::GetWindowsDirectoryW(Wide(buffer), size);
}

bool Win32FolderApi::CreateProcessW(const char16_t* applicationName, char16_t* commandLine,
                                    std::uint32_t creationFlags, const char16_t* currentDirectory,
                                    TProcessInformation& info) {
  STARTUPINFOW si;
  // A zeroed STARTUPINFOW with only cb set takes the defaults for window and standard handles.
  std::memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  std::memset(&pi, 0, sizeof pi);
  // No inherited handles, no attributes, and the parent's environment.
  const BOOL ok = ::CreateProcessW(Wide(applicationName), Wide(commandLine), nullptr, nullptr,
                                   FALSE, creationFlags, nullptr, Wide(currentDirectory), &si, &pi);
  // Copied even on failure, when pi is still all zero from the memset.
  info.hProcess = FromHandle(pi.hProcess);
  info.hThread = FromHandle(pi.hThread);
  info.dwProcessId = pi.dwProcessId;
  info.dwThreadId = pi.dwThreadId;
  return ok != 0;
}

std::uint32_t Win32FolderApi::ResumeThread(THandle thread) {
  return ::ResumeThread(ToHandle(thread));
}

bool Win32FolderApi::TerminateProcess(THandle process, std::uint32_t exitCode) {
  return ::TerminateProcess(ToHandle(process), exitCode) != 0;
}

}  // namespace platform
