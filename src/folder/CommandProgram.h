// The program that a folder installer's command starts, found by the
// generic setup program itself. CreateProcessW's own search would look in
// the current folder the setup program inherited (the folder the user
// started the installer from, such as Downloads) and along PATH, where
// anyone may have left a cmd.exe or a setup.exe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "folder/FolderFormat.h"

namespace folder {

// The system's answer to whether a full path names an existing file (not a
// folder).
class FileQuery {
 public:
  virtual bool IsFile(const std::string& path) = 0;

 protected:
  ~FileQuery() = default;
};

struct CommandProgram {
  enum class Where : std::uint8_t {
    kNowhere,  // refused: nothing is started
    kFiles,    // one of the folder's files
    kPath,     // a full path outside the folder
  };
  Where where = Where::kNowhere;
  // kFiles: the file's name as the manifest gives it ('/' between
  // components), below the files' folder; kPath: the full path.
  std::string path;
  // Where the rest of the command begins, after the first word and its
  // closing quote.
  std::size_t rest = 0;
};

// The program that the first word of `command` (UTF-8; blanks before it
// skipped; up to the next blank, or between double quotes) names:
// - a path with a drive ("C:\...") or a UNC path ("\\server\share\..."), as
//   written: what the author named, when it is a file;
// - a relative path ("bin\setup.exe", ".\setup.exe", "bin\..\setup"; '\' or
//   '/' between components) or a bare name, when one of the folder's files
//   is that name or that name with ".exe", the latter first when the name
//   has no extension (compared as Windows compares names, NameKey). "."
//   components are skipped and ".." goes up, never above the folder;
// - a bare name that is none of the folder's files: `systemFolder`\name,
//   then `windowsFolder`\name, when it is a file (an empty folder is not
//   looked in). The name must be one the folder's name rules accept.
// Outside the folder, a name without an extension is looked for with
// ".exe" added, as CreateProcessW would. Anything else is nowhere: an
// empty word, a path from the current drive's root ("\x"), a drive without
// a separator ("C:x"), a ".." that leaves the folder, a relative path that
// names none of the folder's files, a name found nowhere.
CommandProgram FindCommandProgram(std::string_view command, const std::vector<Entry>& entries,
                                  std::string_view systemFolder, std::string_view windowsFolder,
                                  FileQuery& files);

}  // namespace folder
