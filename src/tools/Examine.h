// An installer examined through the loader's own core (table check, block
// header and block reader, entry-record reader, inflate driver) and the
// tool's further checks, with the first fault named and where it lies.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Format.h"
#include "Progress.h"
#include "Tool.h"
#include "ToolFiles.h"
#include "authoring/Identity.h"
#include "core/Struct.h"
#include "core/zlib/CheckedBlock.h"

namespace sfxtool {

struct BlockInfo {
  std::int64_t offset = 0;
  core::TBlockHeader header{};
  std::int64_t End() const;  // first byte after the block's data
};

struct HeaderInfo {
  BlockInfo block;
  std::array<std::string, core::kHeaderStringCount> strings;  // Windows-1252 bytes
  std::int64_t fixedLength = 0;  // fixed-part bytes in the block; 62 when well formed
  std::array<std::uint8_t, core::kHeaderFixedSize> fixed{};
  bool noStartupPrompt = false;
};

struct Fault {
  int exitCode = kExitDamaged;  // kExitDamaged or kExitUnusable
  std::string message;
};

struct Examination {
  std::string path;
  std::string shownPath;  // for messages and text (PathToDisplay)
  std::int64_t fileLength = -1;
  // Where the payload ends: the file's end, or the start of a signed file's
  // certificate table less its padding, as the core finds it.
  std::int64_t payloadEnd = -1;
  bool isSigned = false;
  std::int64_t certificateOffset = 0;
  std::int64_t certificateSize = 0;
  bool tableRead = false;
  core::TPayloadTable table{};
  bool tableIdMatches = false;
  bool totalLengthMatches = false;
  std::optional<bool> setupDataIdMatches;
  std::optional<HeaderInfo> header;
  // The blocks after the header block, counted, not kept: 2 GB can hold
  // 134 million empty ones.
  std::size_t furtherBlocks = 0;
  bool chainComplete = false;  // blocks run back to back up to the table
  bool programChecked = false;
  std::int64_t programInflated = 0;
  std::uint32_t programAdler = 0;
  // What the loader image's resources say, its strings made printable
  // (Utf8ToDisplay); unset when the image is no PE image (or its headers do
  // not hold together: a warning says so).
  std::optional<authoring::Identity> identity;
  std::vector<std::string> warnings;
  std::optional<Fault> fault;  // the first one; the examination stops there

  std::int64_t TableOffset() const { return payloadEnd - core::kPayloadTableSize; }
};

struct ExamineOptions {
  bool walkChain = true;
  bool inflateProgram = false;
  // The program goes here when set, else it is inflated and dropped.
  core::ByteFile* programSink = nullptr;
  // Each setup-data block's data, the header block first (index 0).
  std::function<void(std::size_t index, const Bytes& data)> onBlock;
};

Examination Examine(ToolPlatform& p, const std::string& path, const ExamineOptions& options,
                    const Console& console);

}  // namespace sfxtool
