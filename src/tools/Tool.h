// What every part of sfxtool shares: exit codes, the failure that ends a
// command, and the options of each command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "folder/FolderFormat.h"

namespace sfxtool {

constexpr int kExitSound = 0;
constexpr int kExitDamaged = 1;   // the installer is damaged
constexpr int kExitUnusable = 2;  // bad command line, unusable input, I/O error

// Setup-data blocks that `extract --blocks` writes at most, the header block
// included: block-000.bin to block-999.bin. Real setup data have a few dozen;
// the cap keeps a crafted installer (2 GB holds 134 million empty blocks)
// from making that many files, each flushed to the disk. `pack` writes no
// more, so that whatever it makes can be extracted.
constexpr std::size_t kMaxBlockFiles = 1000;

// Ends a command: the message goes to stderr, the code is the exit code.
class ToolError : public std::runtime_error {
 public:
  ToolError(int exitCode, const std::string& message)
      : std::runtime_error(message), exitCode_(exitCode) {}
  int ExitCode() const { return exitCode_; }

 private:
  int exitCode_;
};

struct PackOptions {
  std::string program;
  std::string output;
  std::optional<std::string> loader;     // default: DefaultLoaderPath (LoaderLocation.h)
  std::optional<std::string> secondary;  // the secondary data region
  std::optional<std::string> fixed;      // up to 62 bytes of the header's fixed part
  std::string strings[6];                // strings[0] is the title
  std::optional<bool> noStartupPrompt;   // unset: as in the fixed part (clear without one)
  bool rawStrings = false;               // store the strings' bytes as given
  bool storeHeader = false;              // the header block stored, not deflated
  struct Block {
    std::string path;
    bool deflate;
  };
  std::vector<Block> blocks;  // further setup-data blocks, in order
  std::optional<int> level;   // unset: the engine's default
  bool zlib = false;          // deflate with zlib even where libdeflate is built in
  unsigned threads = 0;       // 0: one per processor
  // The installer's identity, written into its copy of the loader.
  std::optional<std::string> executionLevel;  // the manifest's requestedExecutionLevel
  std::optional<std::string> icon;            // an .ico whose images replace MAINICON's
  std::vector<std::string> versionInfo;       // KEY=VALUE items, in order
  // A folder and the command run in it, in place of a setup program: the
  // generic setup program beside the loader is the program.
  std::optional<std::string> folder;
  std::optional<std::string> run;
  // How the folder's data blocks are coded; unset: LZMA2. With LZMA2,
  // `level` is its preset (0 to kMaxLzma2Level, extreme) and the header and
  // manifest blocks are deflated at the engine's default level.
  std::optional<folder::Codec> compression;
  // LZMA2's filter; unset: the one a trial finds smallest.
  std::optional<folder::Filter> filter;
};

constexpr int kMaxLzma2Level = 9;
constexpr int kDefaultLzma2Level = 9;

// Whether pack codes a folder's data with LZMA2.
inline bool PacksLzma2(const PackOptions& o) {
  return o.folder && o.compression.value_or(folder::Codec::kLzma2) == folder::Codec::kLzma2;
}

struct InfoOptions {
  std::string installer;
  bool json = false;
};

struct VerifyOptions {
  std::string installer;
};

struct ExtractOptions {
  std::string installer;
  std::string output;                 // the setup program
  std::optional<std::string> blocks;  // folder for the setup-data blocks
  std::optional<std::string> folder;  // where a folder installer's files go
};

}  // namespace sfxtool
