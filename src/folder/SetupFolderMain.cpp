#include "folder/SetupFolderMain.h"

#include <string>
#include <string_view>

#include "core/Boxes.h"
#include "core/ByteFile.h"
#include "core/ErrorReport.h"
#include "core/PayloadCheck.h"
#include "core/RunAndWait.h"
#include "core/Scope.h"
#include "core/Waits.h"
#include "folder/CommandProgram.h"
#include "folder/FolderExitCodes.h"
#include "folder/FolderFiles.h"
#include "folder/FolderReader.h"
#include "folder/FolderTexts.h"
#include "folder/HandOver.h"
#include "folder/WideText.h"

namespace folder {
inline namespace LOADER_CORE_FLOW {

namespace {

using platform::THandle;

// The system's answers for FindCommandProgram.
class SystemFiles final : public FileQuery {
 public:
  explicit SystemFiles(platform::FolderApi& f) : f_(f) {}
  bool IsFile(const std::string& path) override {
    const std::u16string wide = WideFromUtf8(path);
    const std::uint32_t a =
        wide.empty() ? platform::kInvalidFileAttributes : f_.GetFileAttributesW(wide.c_str());
    return a != platform::kInvalidFileAttributes && !(a & platform::kFileAttributeDirectory);
  }

 private:
  platform::FolderApi& f_;
};

// A system folder as UTF-8; empty when it cannot be had.
template <typename Query>
std::string SystemFolder(Query query) {
  char16_t path[platform::kMaxPath + 1];
  const std::uint32_t n = query(path, platform::kMaxPath + 1);
  return n > 0 && n <= platform::kMaxPath ? Utf8FromWide(std::u16string_view(path, n))
                                          : std::string();
}

struct Command {
  std::u16string program;  // full path
  std::u16string line;
  std::string fileName;  // the manifest's name of the program, when it is a file of the folder
};

// The command's program as a full path, found here (FindCommandProgram)
// rather than by CreateProcessW's search, which would look in the folder
// the installer was started from; and its command line: that path quoted,
// the rest of the author's command, the installer's own parameters. A
// program found nowhere (or a command that is not UTF-8) is refused.
Command CommandFor(platform::FolderApi& f, const Manifest& m, const std::u16string& plainRoot,
                   const std::u16string& tail) {
  SystemFiles files(f);
  const CommandProgram found = FindCommandProgram(
      m.command, m.entries,
      SystemFolder([&](char16_t* b, std::uint32_t n) { return f.GetSystemDirectoryW(b, n); }),
      SystemFolder([&](char16_t* b, std::uint32_t n) { return f.GetWindowsDirectoryW(b, n); }),
      files);
  Command c;
  c.program = WideFromUtf8(found.path);
  if (found.where == CommandProgram::Where::kFiles) {
    c.fileName = found.path;
    for (auto& ch : c.program)
      if (ch == u'/') ch = u'\\';
    c.program = plainRoot + u"\\" + c.program;
  }
  const std::string rest = m.command.substr(found.rest);
  const std::u16string wideRest = WideFromUtf8(rest);
  if (found.where == CommandProgram::Where::kNowhere || c.program.empty() ||
      wideRest.empty() != rest.empty())
    core::FailWithText(kCommandNotFoundText);
  c.line = u"\"" + c.program + u"\"" + wideRest;
  if (!tail.empty()) c.line += u" " + tail;
  return c;
}

// Starts the command suspended, lets go of every file and folder, then lets
// it run: until then nothing it is given could be swapped, and it never
// finds one of them held. Tried once, as the loader starts its program: the
// program, when one of the folder's files, is held and cannot change.
// Returns its exit code.
std::uint32_t RunCommand(platform::Platform& p, platform::FolderApi& f, FolderWriter& x,
                         Command command, const std::u16string& folder) {
  // Nothing of the inherited current folder stays in this process either.
  if (!f.SetCurrentDirectoryW(folder.c_str())) core::FailWithSystemError(p, kCommandFailedText);
  platform::TProcessInformation info{};
  if (!f.CreateProcessW(command.program.c_str(), command.line.data(), platform::kCreateSuspended,
                        folder.c_str(), info))
    core::FailWithSystemError(p, kCommandFailedText);
  x.Release();
  if (f.ResumeThread(info.hThread) == platform::kResumeFailed) {
    // Never left suspended for ever.
    const std::uint32_t code = p.GetLastError();
    f.TerminateProcess(info.hProcess, static_cast<std::uint32_t>(kExitFolderFailed));
    p.CloseHandle(info.hThread);
    p.CloseHandle(info.hProcess);
    core::FailWithSystemCode(p, kCommandFailedText, code);
  }
  p.CloseHandle(info.hThread);
  return core::WaitForProgram(p, info.hProcess, kCommandFailedText);
}

// The folder this program runs from, without its trailing backslash.
std::u16string OwnFolder(platform::Platform& p) {
  std::u16string path(32768, u'\0');
  const std::uint32_t n =
      p.GetModuleFileNameW(path.data(), static_cast<std::uint32_t>(path.size()));
  if (n == 0 || n >= path.size()) core::FailWithSystemError(p, kFolderFailedText);
  path.resize(n);
  const std::size_t cut = path.rfind(u'\\');
  return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
}

// A path for the wide calls, beyond MAX_PATH too.
std::u16string Extended(const std::u16string& path) {
  if (path.rfind(u"\\\\?\\", 0) == 0) return path;
  if (path.rfind(u"\\\\", 0) == 0) return u"\\\\?\\UNC\\" + path.substr(2);
  return u"\\\\?\\" + path;
}

// Read sharing only: nobody can change the installer while it is read.
core::ByteFile OpenInstaller(platform::Platform& p, platform::FolderApi& f,
                             const std::u16string& installer) {
  THandle own;
  std::uint32_t waitedMs = 0;
  while ((own = f.CreateFileW(installer.c_str(), platform::kGenericRead, platform::kFileShareRead,
                              platform::kOpenExisting, platform::kFileAttributeNormal)) ==
         platform::kInvalidHandle)
    if (!core::WaitToRetry(p, core::kOwnFileRetry, waitedMs))
      core::Raise(core::IoFailure(static_cast<std::int32_t>(p.GetLastError())));
  return core::ByteFile{&p, own};
}

// Checks the payload, reads the manifest and finds the command; raises the
// damaged-files failure, or the bad-name one, for what cannot be used.
// Returns where the data blocks begin.
std::int64_t ReadFolder(core::ByteFile& file, const HandOver& h, Manifest& manifest,
                        std::int64_t& limit) {
  core::TPayloadEnd end;
  const core::TPayloadTable table = core::ReadAndCheckPayload(file, &end);
  if (table.SetupDataOffset != h.setupDataOffset) core::FailCorrupted();
  limit = std::int64_t{end.End} - core::kPayloadTableSize;
  const std::int64_t header = std::int64_t{table.SetupDataOffset} + 8;
  const std::int64_t at = SkipHeaderBlock(file, header, limit);
  ManifestFault fault = ManifestFault::kNone;
  std::int64_t data = 0;
  core::WhenFailing([&] { data = ReadManifest(file, at, limit, manifest, &fault); },
                    [&](const core::Exception&) {
                      if (fault == ManifestFault::kBadName) core::FailWithText(kBadNameText);
                      if (fault == ManifestFault::kNotManifest) core::FailCorrupted();
                    });
  return data;
}

int Run(platform::Platform& p, platform::FolderApi& f, ProgressView& view, bool& cancelled) {
  HandOver h;
  if (!ParseHandOver(p.GetCommandLineW(), h)) core::FailWithText(kNotHandedOverText);

  const std::u16string ownFolder = OwnFolder(p);
  const std::u16string plainRoot = ownFolder + u"\\" + kFilesFolder;
  FolderWriter x(p, f, Extended(plainRoot));
  core::ByteFile file = OpenInstaller(p, f, h.installer);
  std::uint32_t code = 0;
  core::WithCleanup(
      [&] {
        Command command;
        core::WithCleanup(
            [&] {
              Manifest manifest;
              std::int64_t limit = 0, data = 0;
              core::DataErrorIsDamage([&] { data = ReadFolder(file, h, manifest, limit); });
              command = CommandFor(f, manifest, plainRoot, h.tail);
              x.MakeRoot(command.fileName);
              ExtractionProgress progress(x, view, core::SomeoneCanAnswer(p), manifest.dataSize);
              core::WithCleanup(
                  [&] {
                    core::DataErrorIsDamage(
                        [&] { ReadData(file, data, limit, manifest, progress); });
                  },
                  [&] {
                    view.Close();
                    cancelled = progress.Cancelled();
                  });
            },
            [&] { core::ByteFileClose(file); });
        code = RunCommand(p, f, x, std::move(command), plainRoot);
      },
      [&] {
        x.Release();
        // Out of the files' folder, which could not go while current.
        f.SetCurrentDirectoryW(ownFolder.c_str());
        x.RemoveAll(plainRoot);
      });
  return static_cast<int>(code);
}

}  // namespace

int SetupFolderMain(platform::Platform& p, platform::FolderApi& f, ProgressView& view) {
  p.RestrictLibrarySearch();
  return core::Handled<true>(
      [&]() -> int {
        core::PrepareOutOfMemory();
        bool cancelled = false;
        return core::Handled([&] { return Run(p, f, view, cancelled); },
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

}  // namespace LOADER_CORE_FLOW
}  // namespace folder
