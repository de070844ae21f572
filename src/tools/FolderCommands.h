// What info, verify, extract and pack's own check do with an installer that
// carries a folder: its manifest, and its files read through the same
// reader as the generic setup program's.
#pragma once

#include <optional>
#include <string>

#include "Examine.h"
#include "folder/FolderFormat.h"
#include "folder/FolderReader.h"

namespace sfxtool {

struct FolderExamination {
  bool carries = false;  // the block after the header block is a manifest
  folder::Manifest manifest;
  std::optional<Fault> fault;
};

// An installer examined soundly (Examine, chain walked) looked at for a
// folder: its manifest read and judged, and with `sink` every file read
// and checked into it (nothing is written when `sink` is null and `readData`
// is false).
FolderExamination ExamineFolder(ToolPlatform& p, const Examination& e, bool readData,
                                folder::Sink* sink = nullptr);

// The folder in `info`'s text and JSON forms: each file with its size, and
// the command.
std::string FolderInfoText(const folder::Manifest& m);
// info's JSON object with a "folder" key added.
std::string WithFolderJson(const std::string& infoJson, const folder::Manifest& m);

// Writes the files to `out` (new, or an empty folder); on any failure
// removes what it wrote. Returns the number of files written.
std::size_t ExtractFolder(ToolPlatform& p, const Examination& e, const std::string& out);

}  // namespace sfxtool
