// The generic setup program, SetupFolder.exe: started by the loader like any
// setup program, it reads the folder that the installer's setup data carry,
// writes it into a new folder inside its own (the loader's private folder,
// whose access list it inherits), runs the author's command there with the
// installer's parameters appended, removes everything again and ends with
// the command's exit code.
//
// Built as the stub is: no C runtime start-up, no C++ exceptions (a failure
// runs the cleanups registered on its way out, then the one box: core/
// Scope.h), wide calls for every path, the core's block, inflate and
// payload readers, its waits and its box.
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "FolderTexts.h"
#include "ProgressWindow.h"
#include "core/Boxes.h"
#include "core/ErrorReport.h"
#include "core/PayloadCheck.h"
#include "core/PrivateFolder.h"
#include "core/Scope.h"
#include "core/Waits.h"
#include "folder/CommandProgram.h"
#include "folder/ExtractionProgress.h"
#include "folder/FolderReader.h"
#include "folder/HandOver.h"
#include "platform/Win32Platform.h"

namespace setupfolder {

namespace {

using core::Raise;

// The files' folder inside the program's own folder.
constexpr wchar_t kFilesFolder[] = L"files";

std::wstring Wide(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

// Wide text as UTF-8 (the folder's names and command are).
std::string ToUtf8(const std::wstring& s) {
  std::string out(s.size() * 3, '\0');
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(),
                                      static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

class Extraction final : public folder::Sink {
 public:
  Extraction(platform::Win32Platform& p, std::wstring root) : p_(p), root_(std::move(root)) {}

  void MakeRoot() {
    if (!::CreateDirectoryW(root_.c_str(), nullptr))
      core::FailWithSystemError(p_, kFolderFailedText);
    madeRoot_ = true;
    Hold(root_, true);
  }

  void Folder(std::size_t, const folder::Entry& e) override {
    const std::wstring path = PathOf(e);
    if (!::CreateDirectoryW(path.c_str(), nullptr))
      core::FailWithSystemError(p_, kFolderFailedText);
    Hold(path, true);
  }

  void BeginFile(std::size_t, const folder::Entry& e) override {
    const std::wstring path = PathOf(e);
    // A new file only: a name that Windows takes for one written before
    // fails here rather than replacing it.
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                   nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) core::FailWithSystemError(p_, kFileFailedText);
    current_ = path;
    file_ = core::ByteFile{&p_, reinterpret_cast<platform::THandle>(h)};
  }

  void Write(const std::uint8_t* data, std::uint32_t size) override {
    core::ByteFileWrite(file_, data, static_cast<std::int32_t>(size));
  }

  // The writer closes; a reader with read sharing only takes its place,
  // checked to be the same file: the command can read it, nobody can
  // change, rename or replace it.
  void EndFile(std::size_t, const folder::Entry&) override {
    BY_HANDLE_FILE_INFORMATION before{}, after{};
    const HANDLE w = reinterpret_cast<HANDLE>(file_.handle);
    const bool known = ::GetFileInformationByHandle(w, &before);
    core::ByteFileClose(file_);
    file_ = core::ByteFile{};
    const HANDLE r = Hold(current_, false);
    if (!known || !::GetFileInformationByHandle(r, &after) ||
        before.nFileIndexHigh != after.nFileIndexHigh ||
        before.nFileIndexLow != after.nFileIndexLow ||
        before.dwVolumeSerialNumber != after.dwVolumeSerialNumber)
      core::FailWithSystemCode(p_, kFileFailedText, ERROR_FILE_INVALID);
  }

  // Only a folder made here is ever removed.
  bool MadeRoot() const { return madeRoot_; }

  void Release() {
    if (file_.handle != platform::kInvalidHandle)
      ::CloseHandle(reinterpret_cast<HANDLE>(file_.handle));
    file_ = core::ByteFile{};
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) ::CloseHandle(*it);
    held_.clear();
  }

 private:
  std::wstring PathOf(const folder::Entry& e) const {
    std::wstring path = root_ + L"\\" + FromUtf8(e.name);
    for (auto& c : path)
      if (c == L'/') c = L'\\';
    return path;
  }

  HANDLE Hold(const std::wstring& path, bool isFolder) {
    const HANDLE h = ::CreateFileW(
        path.c_str(), GENERIC_READ, isFolder ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ,
        nullptr, OPEN_EXISTING, isFolder ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL,
        nullptr);
    if (h == INVALID_HANDLE_VALUE)
      core::FailWithSystemError(p_, isFolder ? kFolderFailedText : kFileFailedText);
    held_.push_back(h);
    return h;
  }

  platform::Win32Platform& p_;
  std::wstring root_;
  std::wstring current_;  // the file being written
  std::vector<HANDLE> held_;
  core::ByteFile file_;
  bool madeRoot_ = false;
};

// Calls visit(path, attributes) for each entry of a folder but "." and "..".
template <typename Visit>
void ForEachIn(const std::wstring& folder, Visit&& visit) {
  WIN32_FIND_DATAW found;
  const HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") visit(folder + L"\\" + name, found.dwFileAttributes);
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
}

// A folder to go into: a link or junction is removed itself, never followed.
bool IsFolderToEnter(DWORD a) {
  return (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Removes a folder and everything in it. False when something stayed; the
// last error says why. What a search found is only a hint: each folder is
// opened as a folder without following a reparse point, checked through
// the handle, and held without delete sharing while its entries go, so that
// neither it nor a folder above it can be swapped for a junction meanwhile
// and the entries deleted through it. What is not a plain folder is removed
// itself, never entered.
bool RemoveTree(const std::wstring& folder) {
  const HANDLE held =
      ::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (held == INVALID_HANDLE_VALUE) return ::RemoveDirectoryW(folder.c_str()) != 0;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(held, &info);
  if (!known || !IsFolderToEnter(info.dwFileAttributes)) {
    ::CloseHandle(held);
    if (known && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      return ::DeleteFileW(folder.c_str()) != 0;
    return ::RemoveDirectoryW(folder.c_str()) != 0;
  }
  bool all = true;
  ForEachIn(folder, [&](const std::wstring& path, DWORD a) {
    if (a & FILE_ATTRIBUTE_DIRECTORY) {
      all = RemoveTree(path) && all;
    } else {
      if (a & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      all = ::DeleteFileW(path.c_str()) && all;
    }
  });
  ::CloseHandle(held);
  if (!all) {
    // Not empty: the folder's own removal would only report that.
    ::SetLastError(ERROR_DIR_NOT_EMPTY);
    return false;
  }
  return ::RemoveDirectoryW(folder.c_str()) != 0;
}

// What is left after the waits goes at the next restart, children first.
void RemoveAtRestart(const std::wstring& folder) {
  ForEachIn(folder, [](const std::wstring& path, DWORD a) {
    if (IsFolderToEnter(a))
      RemoveAtRestart(path);
    else
      ::MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  });
  ::MoveFileExW(folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

// Whether this process runs elevated, as the loader tells it.
bool Elevated(platform::Win32Platform& p) {
  platform::THandle token = 0;
  if (!p.OpenProcessToken(platform::kTokenQuery, token)) return false;
  const bool elevated = core::IsElevated(p, token);
  p.CloseHandle(token);
  return elevated;
}

// The most characters of a path that an event-log entry names.
constexpr std::size_t kMaxLoggedPath = 1024;

// Everything below the files' folder goes, what the command wrote there
// too, with the loader's bound for files that another program holds. What
// stays after that is left to the next restart, but not when elevated:
// the files' folder lies in the user's temporary folder, where the user's
// own processes could put a tree of theirs (a junction) at those paths
// once the loader has let go of its folder, and the system would delete
// there with its own rights. It stays where it is then, and a warning in
// the event log says where.
void RemoveFiles(platform::Win32Platform& p, const std::wstring& root,
                 const std::wstring& plainRoot) {
  if (::GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  std::uint32_t waitedMs = 0;
  while (!RemoveTree(root))
    if (!core::WaitToRetry(p, core::kCleanupRetry, waitedMs)) {
      if (!Elevated(p)) {
        RemoveAtRestart(root);
        return;
      }
      const std::wstring shown = plainRoot.size() <= kMaxLoggedPath
                                     ? plainRoot
                                     : L"..." + plainRoot.substr(plainRoot.size() - kMaxLoggedPath);
      std::string path(shown.size() * 2 + 1, '\0');
      const int n =
          ::WideCharToMultiByte(CP_ACP, 0, shown.data(), static_cast<int>(shown.size()),
                                path.data(), static_cast<int>(path.size()), nullptr, nullptr);
      path.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
      core::LogLeftBehind(p, path.c_str());
      return;
    }
}

// The system's answers for folder::FindCommandProgram.
class SystemFiles final : public folder::FileQuery {
 public:
  bool IsFile(const std::string& path) override {
    const std::wstring wide = FromUtf8(path);
    const DWORD a = wide.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(wide.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
  }
};

// A system folder as UTF-8; empty when it cannot be had.
template <typename Query>
std::string SystemFolder(Query query) {
  wchar_t path[MAX_PATH + 1];
  const UINT n = query(path, MAX_PATH + 1);
  return n > 0 && n <= MAX_PATH ? ToUtf8(std::wstring(path, n)) : std::string();
}

struct Command {
  std::wstring program;  // full path
  std::wstring line;
};

// The command's program as a full path, found here (folder::
// FindCommandProgram) rather than by CreateProcessW's search, which would
// look in the folder the installer was started from; and its command line:
// that path quoted, the rest of the author's command, the installer's own
// parameters. A program found nowhere (or a command that is not UTF-8)
// is refused.
Command CommandFor(const folder::Manifest& m, const std::wstring& plainRoot,
                   const std::wstring& tail) {
  SystemFiles files;
  const folder::CommandProgram found =
      folder::FindCommandProgram(m.command, m.entries, SystemFolder(::GetSystemDirectoryW),
                                 SystemFolder(::GetWindowsDirectoryW), files);
  Command c;
  c.program = FromUtf8(found.path);
  if (found.where == folder::CommandProgram::Where::kFiles) {
    for (auto& ch : c.program)
      if (ch == L'/') ch = L'\\';
    c.program = plainRoot + L"\\" + c.program;
  }
  const std::string rest = m.command.substr(found.rest);
  const std::wstring wideRest = FromUtf8(rest);
  if (found.where == folder::CommandProgram::Where::kNowhere || c.program.empty() ||
      wideRest.empty() != rest.empty())
    core::FailWithText(kCommandNotFoundText);
  c.line = L"\"" + c.program + L"\"" + wideRest;
  if (!tail.empty()) c.line += L" " + tail;
  return c;
}

// Starts the command suspended, lets go of every file and folder, then lets
// it run: until then nothing it is given could be swapped, and it never
// finds one of them held. Returns its exit code.
DWORD RunCommand(platform::Win32Platform& p, Extraction& x, Command command,
                 const std::wstring& folder) {
  // Nothing of the inherited current folder stays in this process either.
  if (!::SetCurrentDirectoryW(folder.c_str())) core::FailWithSystemError(p, kCommandFailedText);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::uint32_t waitedMs = 0;
  while (!::CreateProcessW(command.program.c_str(), command.line.data(), nullptr, nullptr, FALSE,
                           CREATE_SUSPENDED, nullptr, folder.c_str(), &si, &pi))
    if (!core::WaitToRetry(p, core::kProgramOpenRetry, waitedMs))
      core::FailWithSystemError(p, kCommandFailedText);
  x.Release();
  ::ResumeThread(pi.hThread);
  ::CloseHandle(pi.hThread);
  DWORD code = 0;
  const bool ended = ::WaitForSingleObject(pi.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                     ::GetExitCodeProcess(pi.hProcess, &code);
  const DWORD error = ended ? 0 : ::GetLastError();
  ::CloseHandle(pi.hProcess);
  if (!ended) core::FailWithSystemCode(p, kCommandFailedText, error);
  return code;
}

// The folder this program runs from, without its trailing backslash.
std::wstring OwnFolder(platform::Win32Platform& p) {
  std::wstring path(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) core::FailWithSystemError(p, kFolderFailedText);
  path.resize(n);
  return path.substr(0, path.rfind(L'\\'));
}

// A path for the wide calls, beyond MAX_PATH too.
std::wstring Extended(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\", 0) == 0) return path;
  if (path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + path.substr(2);
  return L"\\\\?\\" + path;
}

int Run(platform::Win32Platform& p, bool& cancelled) {
  folder::HandOver h;
  if (!folder::ParseHandOver(reinterpret_cast<const char16_t*>(::GetCommandLineW()), h))
    core::FailWithText(kNotHandedOverText);

  // Read sharing only: nobody can change the installer while it is read.
  const std::wstring installer = Wide(h.installer);
  HANDLE own;
  std::uint32_t waitedMs = 0;
  while ((own = ::CreateFileW(installer.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) ==
         INVALID_HANDLE_VALUE)
    if (!core::WaitToRetry(p, core::kOwnFileRetry, waitedMs))
      core::Raise(core::IoFailure(static_cast<std::int32_t>(p.GetLastError())));
  core::ByteFile f{&p, reinterpret_cast<platform::THandle>(own)};

  const std::wstring ownFolder = OwnFolder(p);
  const std::wstring plainRoot = ownFolder + L"\\" + kFilesFolder;
  const std::wstring root = Extended(plainRoot);
  Extraction x(p, root);
  folder::Manifest manifest;
  Command command;
  DWORD code = 0;
  core::WithCleanup(
      [&] {
        core::WithCleanup(
            [&] {
              core::DataErrorIsDamage([&] {
                core::TPayloadEnd end;
                const core::TPayloadTable table = core::ReadAndCheckPayload(f, &end);
                if (table.SetupDataOffset != h.setupDataOffset) core::FailCorrupted();
                const std::int64_t limit = std::int64_t{end.End} - core::kPayloadTableSize;
                const std::int64_t header = std::int64_t{table.SetupDataOffset} + 8;
                const std::int64_t at = folder::SkipHeaderBlock(f, header, limit);
                folder::ManifestFault fault = folder::ManifestFault::kNone;
                std::int64_t data = 0;
                core::WhenFailing(
                    [&] { data = folder::ReadManifest(f, at, limit, manifest, &fault); },
                    [&](const core::Exception&) {
                      if (fault == folder::ManifestFault::kBadName)
                        core::FailWithText(kBadNameText);
                      if (fault == folder::ManifestFault::kNotManifest) core::FailCorrupted();
                    });
                command = CommandFor(manifest, plainRoot, Wide(h.tail));
                x.MakeRoot();
                ProgressWindow window;
                folder::ExtractionProgress progress(x, window, core::SomeoneCanAnswer(p),
                                                    manifest.dataSize);
                core::WithCleanup([&] { folder::ReadData(f, data, limit, manifest, progress); },
                                  [&] {
                                    window.Close();
                                    cancelled = progress.Cancelled();
                                  });
              });
            },
            [&] { core::ByteFileClose(f); });
        code = RunCommand(p, x, std::move(command), plainRoot);
      },
      [&] {
        x.Release();
        // Out of the files' folder, which could not go while current.
        ::SetCurrentDirectoryW(ownFolder.c_str());
        if (x.MadeRoot()) RemoveFiles(p, root, plainRoot);
      });
  return static_cast<int>(code);
}

}  // namespace

int SetupFolderMain(platform::Win32Platform& p) {
  p.RestrictLibrarySearch();
  return core::Handled<true>(
      [&]() -> int {
        core::PrepareOutOfMemory();
        bool cancelled = false;
        return core::Handled([&] { return Run(p, cancelled); },
                             [&](const core::Exception& failure) -> int {
                               // What a cancel left has gone; nothing to say.
                               if (cancelled) return kExitFolderCancelled;
                               core::ShowErrorBox(p, failure.Message());
                               return kExitFolderFailed;
                             });
      },
      [&](const core::Exception& failure) -> int {
        core::ShowLastResortBox(p, failure.KindName(), failure.Message().c_str());
        return kExitFolderFailed;
      });
}

}  // namespace setupfolder

namespace {

[[noreturn]] void Exit(int exitCode) { ::ExitProcess(static_cast<UINT>(exitCode)); }

}  // namespace

extern "C" __attribute__((force_align_arg_pointer, noreturn)) void FolderEntry() {
  core::SetExitHook(Exit, setupfolder::kExitFolderFailed);
  platform::Win32Platform win32;
  Exit(setupfolder::SetupFolderMain(win32));
}
