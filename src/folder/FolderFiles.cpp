#include "folder/FolderFiles.h"

#include "core/Boxes.h"
#include "core/ErrorReport.h"
#include "core/PrivateFolder.h"
#include "core/Waits.h"
#include "folder/FolderTexts.h"
#include "folder/WideText.h"
#include "platform/SystemErrors.h"

namespace folder {
inline namespace LOADER_CORE_FLOW {

namespace {

using platform::THandle;

// A folder to go into: a link or junction is removed itself, never followed.
bool IsFolderToEnter(std::uint32_t a) {
  return (a & platform::kFileAttributeDirectory) && !(a & platform::kFileAttributeReparsePoint);
}

bool IsDotOrDotDot(const char16_t* name) {
  return name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0));
}

// Calls visit(path, attributes) for each entry of a folder but "." and "..".
template <typename Visit>
void ForEachIn(platform::FolderApi& f, const std::u16string& folder, Visit&& visit) {
  platform::TFindData found{};
  const THandle find = f.FindFirstFileW((folder + u"\\*").c_str(), found);
  if (find == platform::kInvalidHandle) return;
  do {
    found.name[sizeof found.name / sizeof found.name[0] - 1] = 0;
    if (!IsDotOrDotDot(found.name)) visit(folder + u"\\" + found.name, found.attributes);
  } while (f.FindNextFileW(find, found));
  f.FindClose(find);
}

// What stays after the waits goes at the next restart, children first.
void RemoveAtRestart(platform::FolderApi& f, const std::u16string& folder) {
  ForEachIn(f, folder, [&](const std::u16string& path, std::uint32_t a) {
    if (IsFolderToEnter(a))
      RemoveAtRestart(f, path);
    else
      f.MoveFileExW(path.c_str(), platform::kMovefileDelayUntilReboot);
  });
  f.MoveFileExW(folder.c_str(), platform::kMovefileDelayUntilReboot);
}

bool Elevated(platform::Platform& p) {
  THandle token = 0;
  if (!p.OpenProcessToken(platform::kTokenQuery, token)) return false;
  const bool elevated = core::IsElevated(p, token);
  p.CloseHandle(token);
  return elevated;
}

// The most characters of a path that an event-log entry names.
constexpr std::size_t kMaxLoggedPath = 1024;

void LogLeftBehind(platform::Platform& p, const std::u16string& path) {
  const std::u16string shown =
      path.size() <= kMaxLoggedPath ? path : u"..." + path.substr(path.size() - kMaxLoggedPath);
  std::string ansi(shown.size() * 2 + 1, '\0');
  const int n =
      p.WideCharToMultiByte(platform::kCpAcp, 0, shown.data(), static_cast<int>(shown.size()),
                            ansi.data(), static_cast<int>(ansi.size()) - 1, nullptr);
  ansi.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  core::LogLeftBehind(p, ansi.c_str());
}

}  // namespace

FolderWriter::FolderWriter(platform::Platform& p, platform::FolderApi& f, std::u16string root)
    : p_(p), f_(f), root_(std::move(root)) {}

void FolderWriter::MakeRoot(std::string program) {
  program_ = std::move(program);
  held_.reserve(held_.size() + 1);
  if (!f_.CreateDirectoryW(root_.c_str())) core::FailWithSystemError(p_, kFolderFailedText);
  madeRoot_ = true;
  HoldFolder(root_);
}

// Room for one more of each is made before the call whose result it keeps:
// once the system has made something, keeping it allocates nothing, so
// nothing made is ever lost to a failed allocation.
void FolderWriter::Folder(std::size_t, const Entry& e) {
  written_.reserve(written_.size() + 1);
  written_.push_back({PathOf(e), true});
  const std::u16string& path = written_.back().path;
  if (!f_.CreateDirectoryW(path.c_str())) {
    const std::uint32_t code = p_.GetLastError();
    written_.pop_back();  // not made: never removed
    core::FailWithSystemCode(p_, kFolderFailedText, code);
  }
  HoldFolder(path);
}

void FolderWriter::BeginFile(std::size_t, const Entry& e) {
  written_.reserve(written_.size() + 1);
  held_.reserve(held_.size() + 1);  // for EndFile
  written_.push_back({PathOf(e), false});
  const std::u16string& path = written_.back().path;
  const THandle h = f_.CreateFileW(path.c_str(), platform::kGenericWrite, platform::kFileShareRead,
                                   platform::kCreateNew, platform::kFileAttributeNormal);
  if (h == platform::kInvalidHandle) {
    const std::uint32_t code = p_.GetLastError();
    written_.pop_back();  // not made, or another's: never removed by name
    core::FailWithSystemCode(p_, kFileFailedText, code);
  }
  file_ = core::ByteFile{&p_, h};
}

void FolderWriter::Write(const std::uint8_t* data, std::uint32_t size) {
  core::ByteFileWrite(file_, data, static_cast<std::int32_t>(size));
}

void FolderWriter::EndFile(std::size_t, const Entry& e) {
  if (e.name != program_) {
    held_.push_back(file_.handle);
    file_ = core::ByteFile{};
    return;
  }
  // The program: a reader with read sharing only takes the writer's place,
  // checked to be the same file.
  platform::TFileInformation before{}, after{};
  const bool known = p_.GetFileInformationByHandle(file_.handle, before);
  core::ByteFileClose(file_);
  file_ = core::ByteFile{};
  const std::u16string& path = written_.back().path;
  const THandle r = f_.CreateFileW(path.c_str(), platform::kGenericRead, platform::kFileShareRead,
                                   platform::kOpenExisting, platform::kFileAttributeNormal);
  if (r == platform::kInvalidHandle) core::FailWithSystemError(p_, kFileFailedText);
  held_.push_back(r);
  if (!known || !p_.GetFileInformationByHandle(r, after) || !core::SameFile(before, after))
    core::FailWithSystemCode(p_, kFileFailedText, platform::kErrorFileInvalid);
}

void FolderWriter::Release() {
  if (file_.handle != platform::kInvalidHandle) p_.CloseHandle(file_.handle);
  file_ = core::ByteFile{};
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) p_.CloseHandle(*it);
  held_.clear();
}

std::u16string FolderWriter::PathOf(const Entry& e) const {
  std::u16string path = root_ + u"\\" + WideFromUtf8(e.name);
  for (auto& c : path)
    if (c == u'/') c = u'\\';
  return path;
}

void FolderWriter::HoldFolder(const std::u16string& path) {
  held_.reserve(held_.size() + 1);
  const THandle h = f_.CreateFileW(path.c_str(), platform::kGenericRead,
                                   platform::kFileShareRead | platform::kFileShareWrite,
                                   platform::kOpenExisting, platform::kFileFlagBackupSemantics);
  if (h == platform::kInvalidHandle) core::FailWithSystemError(p_, kFolderFailedText);
  held_.push_back(h);
}

// What was written goes by the names it was written under, last first;
// only what the command left besides needs a walk. False, with the last
// error set, when something stayed.
bool FolderWriter::RemoveWritten() {
  for (auto it = written_.rbegin(); it != written_.rend(); ++it)
    it->folder ? f_.RemoveDirectoryW(it->path.c_str()) : f_.DeleteFileW(it->path.c_str());
  written_.clear();
  return f_.RemoveDirectoryW(root_.c_str());
}

void FolderWriter::RemoveAll(const std::u16string& shownRoot) {
  Release();
  if (!madeRoot_) return;
  std::uint32_t waitedMs = 0;
  if (RemoveWritten()) return;
  for (;;) {
    if (RemoveTree(p_, f_, root_)) return;
    if (core::WaitToRetry(p_, core::kCleanupRetry, waitedMs)) continue;
    if (!core::WaitsOut(core::kCleanupRetry, p_.GetLastError())) return;
    if (Elevated(p_))
      LogLeftBehind(p_, shownRoot);
    else
      RemoveAtRestart(f_, root_);
    return;
  }
}

bool RemoveTree(platform::Platform& p, platform::FolderApi& f, const std::u16string& folder) {
  const THandle held =
      f.CreateFileW(folder.c_str(), platform::kFileListDirectory | platform::kFileReadAttributes,
                    platform::kFileShareRead | platform::kFileShareWrite, platform::kOpenExisting,
                    platform::kFileFlagBackupSemantics | platform::kFileFlagOpenReparsePoint);
  if (held == platform::kInvalidHandle) return f.RemoveDirectoryW(folder.c_str());
  platform::TFileInformation info{};
  const bool known = p.GetFileInformationByHandle(held, info);
  if (!known || !IsFolderToEnter(info.attributes)) {
    p.CloseHandle(held);
    if (known && !(info.attributes & platform::kFileAttributeDirectory))
      return f.DeleteFileW(folder.c_str());
    return f.RemoveDirectoryW(folder.c_str());
  }
  bool all = true;
  ForEachIn(f, folder, [&](const std::u16string& path, std::uint32_t a) {
    if (a & platform::kFileAttributeDirectory) {
      all = RemoveTree(p, f, path) && all;
    } else {
      if (a & platform::kFileAttributeReadonly)
        f.SetFileAttributesW(path.c_str(), platform::kFileAttributeNormal);
      all = f.DeleteFileW(path.c_str()) && all;
    }
  });
  p.CloseHandle(held);
  // Not empty: its own removal says so, with the code that waits it out.
  return all ? f.RemoveDirectoryW(folder.c_str()) : (f.RemoveDirectoryW(folder.c_str()), false);
}

}  // namespace LOADER_CORE_FLOW
}  // namespace folder
