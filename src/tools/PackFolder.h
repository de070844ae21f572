// pack --folder: a folder of files and a command carried in the setup data,
// run by the generic setup program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Progress.h"
#include "Tool.h"
#include "ToolFiles.h"
#include "authoring/Compress.h"
#include "authoring/InstallerWriter.h"
#include "folder/FolderFormat.h"

namespace sfxtool {

// The generic setup program's file name; pack finds it beside the loader.
inline constexpr char kFolderProgramName[] = "SetupFolder.exe";

struct FolderInput {
  folder::Manifest manifest;
  std::vector<std::filesystem::path> files;  // each file entry's source, in order
};

// Lists `dir` (regular files and folders only, sorted by name, a folder
// before what it holds) under the name rules, with each file's size; the
// checksums are taken as the files are read. Refusals are ToolError.
FolderInput ListFolder(const std::string& dir, const std::string& command);

// How the folder's data are coded: deflate with the installer's engine
// and level, or LZMA2 at an xz preset (0 to 9, extreme).
struct FolderCoding {
  folder::Codec codec = folder::Codec::kLzma2;
  int lzma2Level = kDefaultLzma2Level;
  std::optional<folder::Filter> filter;  // LZMA2's; unset: the trial's choice
};

// The manifest block and the data blocks, read and coded block by block;
// they go after the header block. Fills in the manifest's checksums and
// codec settings: for LZMA2, blocks of kMaxDataBlockSize, the preset's
// dictionary but no larger than the largest block, and the filter asked
// for or else the one a trial on pieces of the first block finds smallest.
std::vector<authoring::BlockSpec> FolderBlocks(FolderInput& input,
                                               const authoring::CompressOptions& deflate,
                                               const FolderCoding& coding, const Console& console);

// The generic setup program beside the loader at `loaderPath`.
std::string FolderProgramBeside(ToolPlatform& p, const std::string& loaderPath);

}  // namespace sfxtool
