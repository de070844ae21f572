// A folder installer on the fake platform, for the generic setup program's
// runs: the installer's bytes, the hand-over line the loader would give,
// the private folder it runs from and a scripted progress window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "folder/ExtractionProgress.h"
#include "folder/FolderFormat.h"
#include "support/FakePlatform.h"

namespace fixtures {

// Where the run happens.
inline constexpr char kInstallerPath[] = "C:\\Dl\\inst.exe";
inline constexpr char kPrivateFolder[] = "C:\\T\\LDQ-1.tmp";
inline constexpr char kFilesRoot[] = "C:\\T\\LDQ-1.tmp\\files";

struct FolderFile {
  std::string name;  // '/' between components; a trailing '/' makes a folder
  fake::Bytes bytes;
};

// A sound folder: setup.exe (an executable), a folder "sub" holding a file
// of `bigSize` bytes, and an empty file.
std::vector<FolderFile> SoundFolder(std::size_t bigSize = 5000);

struct FolderInstaller {
  fake::Bytes bytes;
  std::int32_t setupDataOffset = 0;
  folder::Manifest manifest;
  std::size_t manifestAt = 0;  // where the manifest block begins in `bytes`
  std::size_t dataAt = 0;      // where the data blocks begin
};

FolderInstaller BuildFolderInstaller(const std::vector<FolderFile>& files,
                                     const std::string& command = "setup.exe /q");

// The fake as the loader leaves it for SetupFolder.exe: the installer in
// place, the private folder with the program in it, the hand-over line
// with `tail`, the system's folders, msiexec.exe in the system folder.
void InstallFolder(fake::FakePlatform& p, const FolderInstaller& installer,
                   const std::string& tail = "/tail");

// Paths below the private folder (the program's own file aside).
std::vector<std::string> LeftInPrivateFolder(const fake::FakePlatform& p);

// A progress window on a clock that each Now() moves on by `step` ms.
struct ScriptedView final : folder::ProgressView {
  std::uint32_t clock = 0;
  std::uint32_t step = 1;
  int cancelAtUpdate = -1;  // the update whose answer is "cancel"
  int shows = 0, updates = 0, closes = 0;
  std::uint32_t Now() override { return clock += step; }
  void Show() override { ++shows; }
  bool Update(std::uint64_t, std::uint64_t, std::string_view) override {
    return ++updates == cancelAtUpdate;
  }
  void Close() override { ++closes; }
};

}  // namespace fixtures
