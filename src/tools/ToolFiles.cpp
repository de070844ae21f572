/*
 * Gives the tool its file layer: a host platform that counts bytes per handle and reports read
 * progress, helpers that size or read a whole input, and AtomicFile. ToolPlatform's overrides
 * update written_, lastShortHandle and the watcher, which callers query after core calls. An
 * AtomicFile writes beside its target and renames over it. It is used in order: construct it,
 * write through Write or File, then Commit. Abandon, which the destructor also calls, deletes the
 * temporary file unless Commit has already renamed it.
 */
#include "ToolFiles.h"

#include <string>

#include "Failure.h"
#include "Printable.h"
#include "Tool.h"
#include "authoring/InstallerWriter.h"
#include "core/ErrorReport.h"
#include "core/Exceptions.h"
#include "platform/SystemErrors.h"

#ifdef _WIN32
#include <process.h>
#define SFX_GETPID _getpid
#else
#include <unistd.h>
#define SFX_GETPID getpid
#endif

namespace sfxtool {

using platform::THandle;

bool ToolPlatform::ReadFile(THandle file, void* buffer, std::uint32_t count, std::uint32_t& done) {
  const bool ok = HostPlatform::ReadFile(file, buffer, count, done);
  // Each failed or short read records its handle, so after a core call fails the caller can tell
  // which file came up short.
  if (!ok || done != count) lastShortHandle = file;
  // Only successful reads of the watched handle add to the running total passed to the watcher.
  if (ok && file == watched_ && onRead_) {
    readSoFar_ += done;
    onRead_(readSoFar_);
  }
  return ok;
}

bool ToolPlatform::WriteFile(THandle file, const void* buffer, std::uint32_t count,
                             std::uint32_t& done) {
  bool ok = true;
  // Writes to kDiscard never reach the host; they succeed in full, and only their count is kept.
  if (file == kDiscard)
    done = count;
  else
    ok = HostPlatform::WriteFile(file, buffer, count, done);
  if (!ok || done != count) lastShortHandle = file;
  written_[file] += done;
  return ok;
}

bool ToolPlatform::CloseHandle(THandle handle) {
  written_.erase(handle);  // a later file may get the same descriptor
  return HostPlatform::CloseHandle(handle);
}

std::uint64_t ToolPlatform::Written(THandle file) const {
  auto it = written_.find(file);
  return it == written_.end() ? 0 : it->second;
}

void ToolPlatform::Watch(THandle file, std::function<void(std::uint64_t)> onRead) {
  watched_ = file;
  readSoFar_ = 0;
  onRead_ = std::move(onRead);
}

void ToolPlatform::Unwatch() {
  watched_ = platform::kInvalidHandle;
  onRead_ = nullptr;
}

namespace {

// Opens an input file for reading; failing that, an unusable-input error
// that names the file.
core::ByteFile OpenInput(ToolPlatform& p, const std::string& path, const char* what) {
  return OrUnusable(p, std::string("cannot open ") + what + " '" + PathToDisplay(path) + "'",
                    [&] { return core::ByteFileOpen(p, path); });
}

// The code of the last failure, as the core's I/O failures carry it.
std::int32_t LastCode(ToolPlatform& p) { return static_cast<std::int32_t>(p.GetLastError()); }

}  // namespace

std::string FolderOf(const std::string& path) {
#ifdef _WIN32
  const auto cut = path.find_last_of("/\\:");
#else
  const auto cut = path.find_last_of('/');
#endif
  if (cut == std::string::npos) return ".";
  // A root keeps its separator: the root folder, a drive's root, a drive.
  if (cut == 0 || path[cut] == ':' || path[cut - 1] == ':') return path.substr(0, cut + 1);
  return path.substr(0, cut);
}

bool SameFile(ToolPlatform& p, const std::string& a, const std::string& b) {
  platform::HostPlatform::FileIdentity first, second;
  // If either path cannot be identified, the answer is false rather than an error.
  return p.IdentityOf(a.c_str(), first) && p.IdentityOf(b.c_str(), second) && first == second;
}

std::int64_t InputSize(ToolPlatform& p, const std::string& path, const char* what) {
  core::ByteFile f = OpenInput(p, path, what);
  const std::int64_t size = p.FileSize64(f.handle);
  // The error text is taken before CloseHandle, which could change the last error code.
  const std::string failure = size < 0 ? IoFailureText(p, LastCode(p)) : std::string();
  p.CloseHandle(f.handle);
  if (size < 0)
    throw ToolError(kExitUnusable, std::string("cannot read ") + what + " '" + PathToDisplay(path) +
                                       "': " + failure);
  return size;
}

Bytes ReadInputFile(ToolPlatform& p, const std::string& path, const char* what) {
  Bytes data;
  core::ByteFile f = OpenInput(p, path, what);
  try {
    OrUnusable(p, std::string("cannot read ") + what + " '" + PathToDisplay(path) + "'", [&] {
      const std::int64_t size = p.FileSize64(f.handle);
      if (size < 0) throw core::IoFailure(LastCode(p));
      // The size is checked before the resize, so an oversized file is refused before a buffer is
      // allocated for it, and the size then fits the int32 read count.
      if (size > authoring::kMaxInstallerLength)
        throw ToolError(kExitUnusable, std::string(what) + " '" + PathToDisplay(path) + "' is " +
                                           std::to_string(size) +
                                           " bytes; an installer holds at most 2147483647");
      data.resize(static_cast<std::size_t>(size));
      if (size > 0) core::ByteFileRead(f, data.data(), static_cast<std::int32_t>(size));
    });
  } catch (...) {
    p.CloseHandle(f.handle);
    throw;
  }
  p.CloseHandle(f.handle);
  return data;
}

AtomicFile::AtomicFile(ToolPlatform& p, std::string target) : p_(p), target_(std::move(target)) {
  static unsigned counter = 0;
  // The process id and a per-process counter keep the temporary names of concurrent runs, and of
  // several AtomicFiles in one run, apart.
  const std::string stem = target_ + ".sfxtool-" + std::to_string(SFX_GETPID()) + "-";
  // A name in use is skipped, never overwritten.
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath_ = stem + std::to_string(counter++) + ".tmp";
    const THandle h = p_.CreateFileA(
        tempPath_.c_str(), platform::kGenericRead | platform::kGenericWrite,
        platform::kFileShareRead, platform::kCreateNew, platform::kFileAttributeNormal);
    if (h != platform::kInvalidHandle) {
      file_ = core::ByteFile{&p_, h};
      open_ = true;
      return;
    }
    if (p_.GetLastError() != platform::kErrorFileExists) break;
  }
  throw ToolError(kExitUnusable, "cannot create '" + PathToDisplay(tempPath_) +
                                     "' beside the output: " + IoFailureText(p_, LastCode(p_)));
}

void AtomicFile::Write(const std::uint8_t* data, std::size_t size) {
  // Writes go in pieces of at most 1 MiB, so each count fits the core's int32 length.
  constexpr std::size_t kPiece = 1 << 20;
  OrUnusable(p_, "cannot write '" + PathToDisplay(tempPath_) + "'", [&] {
    while (size > 0) {
      const std::size_t piece = size < kPiece ? size : kPiece;
      core::ByteFileWrite(file_, data, static_cast<std::int32_t>(piece));
      data += piece;
      size -= piece;
    }
  });
}

void AtomicFile::Close() {
  if (!open_) return;
  std::string failure;
  // The file is flushed before it is closed, so the data are on the disk before the rename can
  // make them the target.
  if (!p_.Flush(file_.handle))
    failure = "cannot write '" + PathToDisplay(tempPath_) + "': " + p_.LastErrorText();
  if (failure.empty()) {
    // open_ is cleared before the close, so a close that throws does not lead Abandon to close the
    // handle again.
    open_ = false;
    try {
      core::ByteFileClose(file_);
    } catch (...) {
      failure = "cannot close '" + PathToDisplay(tempPath_) + "': " + CaughtFailureText(p_);
    }
  }
  if (failure.empty()) return;
  Abandon();
  throw ToolError(kExitUnusable, failure);
}

void AtomicFile::Commit() {
  Close();
  if (!p_.MoveReplacing(tempPath_.c_str(), target_.c_str())) {
    const std::string failure =
        "cannot replace '" + PathToDisplay(target_) + "': " + IoFailureText(p_, LastCode(p_));
    Abandon();
    throw ToolError(kExitUnusable, failure);
  }
  // Once the rename succeeds, settled_ stops Abandon, including the destructor's call, from
  // deleting what is now the target, even if the folder flush fails.
  settled_ = true;
  // The rename lives in the folder: until the folder is on the disk too, a
  // power loss can bring back the old target, or none.
  const std::string folder = FolderOf(target_);
  if (!p_.FlushFolder(folder.c_str())) {
    throw ToolError(kExitUnusable, "wrote '" + PathToDisplay(target_) +
                                       "', but cannot flush its folder '" + PathToDisplay(folder) +
                                       "' to the disk: " + IoFailureText(p_, LastCode(p_)));
  }
}

void AtomicFile::Abandon() noexcept {
  if (settled_) return;
  settled_ = true;
  if (open_) {
    open_ = false;
    p_.CloseHandle(file_.handle);
  }
  p_.DeleteFileA(tempPath_.c_str());
}

std::string ToolDirectory(ToolPlatform& p) {
  char buffer[4096];
  const std::uint32_t n = p.GetModuleFileNameA(buffer, sizeof buffer);
  // Zero means failure, and a count that fills the buffer may mean a truncated path; both give an
  // empty result.
  if (n == 0 || n >= sizeof buffer) return {};
  std::string path(buffer, n);
  const auto slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1);
}

}  // namespace sfxtool
