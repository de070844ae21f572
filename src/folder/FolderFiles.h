// The folder's files on disk: written below the files' folder by the folder
// reader, held until the command has been started, removed again after it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/FailureFlow.h"
#include "core/ByteFile.h"
#include "folder/FolderReader.h"
#include "platform/FolderApi.h"

namespace folder {
inline namespace LOADER_CORE_FLOW {

// Writes what the folder reader hands out below `root` (a \\?\ path). Each
// file is made new (a name that Windows takes for one written before fails
// rather than replacing it), shared for reading only, written, and kept
// open by the handle that wrote it: from its first byte until Release,
// nobody can change, rename, replace or delete it, and it is never opened
// again. The one exception is the command's own program (`program` of
// MakeRoot, a manifest name; empty when it is no file of the folder): the
// system cannot start a program that a handle is writing, so that file is
// closed and at once opened again for reading, sharing reading only, and
// must be the file written. Each folder is held the same way (listing,
// no delete sharing). Every failure raises the folder's or the file's
// failure with the system's code.
class FolderWriter final : public Sink {
 public:
  FolderWriter(platform::Platform& p, platform::FolderApi& f, std::u16string root);
  FolderWriter(const FolderWriter&) = delete;
  FolderWriter& operator=(const FolderWriter&) = delete;

  // Makes the root and holds it; `program` as above.
  void MakeRoot(std::string program);
  void Folder(std::size_t index, const Entry& entry) override;
  void BeginFile(std::size_t index, const Entry& entry) override;
  void Write(const std::uint8_t* data, std::uint32_t size) override;
  void EndFile(std::size_t index, const Entry& entry) override;

  // Lets go of every file and folder held; closes a file being written.
  void Release();
  // Removes what was written, then anything else below the root (what the
  // command added), then the root, waiting out other programs as the
  // loader's own clean-up does (core/Waits.h). What stays when the waits
  // have run out goes at the next restart; but not when elevated: the root
  // lies below the user's temporary folder, where the user's own processes
  // could put a junction at those paths once the loader has let go, and the
  // system would delete there with its own rights. It then stays, and a
  // warning in the event log names `shownRoot`. Never raises. Only a root
  // made here is ever removed.
  void RemoveAll(const std::u16string& shownRoot);

 private:
  std::u16string PathOf(const Entry& e) const;
  void HoldFolder(const std::u16string& path);
  bool RemoveWritten();

  platform::Platform& p_;
  platform::FolderApi& f_;
  const std::u16string root_;
  std::string program_;
  std::vector<platform::THandle> held_;
  struct Written {
    std::u16string path;
    bool folder;
  };
  std::vector<Written> written_;  // in the order made
  core::ByteFile file_;           // the file being written
  bool madeRoot_ = false;
};

// Removes a folder and everything in it without following a reparse point:
// each folder is opened as a folder, checked through the handle and held
// without delete sharing while its entries go; what is not a plain folder
// is removed itself, never entered. False when something stayed; the last
// error says why.
bool RemoveTree(platform::Platform& p, platform::FolderApi& f, const std::u16string& folder);

}  // namespace LOADER_CORE_FLOW
}  // namespace folder
