// An installer's identity as Windows shows it: the manifest's execution
// level, the icon, the version information. Written into a copy of the stub
// (ApplyIdentity) and read back from any image's resources (ReadIdentity).
// The layouts are those of PeResources.h.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "PeResources.h"

namespace authoring {

struct IconImage {
  int width = 0;   // 1 to 256
  int height = 0;
  std::uint8_t colorCount = 0;
  std::uint16_t planes = 1;
  std::uint16_t bitCount = 0;
  bool png = false;
  Bytes data;  // the PNG, or the bitmap from its header on
};

// Every image of an .ico file, checked: FormatError says what is wrong.
std::vector<IconImage> ReadIcoFile(const Bytes& file);

using VersionNumber = std::array<std::uint16_t, 4>;

// "a", "a.b", "a.b.c" or "a.b.c.d", each from 0 to 65535; the missing parts 0.
std::optional<VersionNumber> ParseVersionNumber(const std::string& text);
std::string VersionText(const VersionNumber& v);  // "1.2.3.4"

struct VersionInfo {
  std::optional<VersionNumber> fileVersion;     // the fixed part
  std::optional<VersionNumber> productVersion;
  std::vector<std::pair<std::string, std::string>> strings;  // UTF-8, in order

  // Adds one KEY=VALUE of the command line: a known key, given once, UTF-8;
  // FileVersion and ProductVersion must be version numbers and fill the
  // fixed part too.
  void Add(const std::string& keyEqualsValue);
};

Bytes BuildVersionResource(const VersionInfo& info);
// Reads any writer's version resource: the fixed part when it has one, the
// strings of its first string table.
VersionInfo ReadVersionResource(const Bytes& data);

std::string SetExecutionLevel(const std::string& manifest, const std::string& level);
std::optional<std::string> ExecutionLevelOf(const std::string& manifest);

struct IdentityRequest {
  std::optional<std::string> executionLevel;  // one of pe::kExecutionLevels
  std::optional<std::vector<IconImage>> icon;
  std::optional<VersionInfo> version;
  bool Empty() const { return !executionLevel && !icon && !version; }
};

// A copy of `stub` carrying the identity asked for: the manifest's level
// rewritten, the images of MAINICON replaced, the version resource replaced.
Bytes ApplyIdentity(const Bytes& stub, const IdentityRequest& request);

struct IconSummary {
  int width = 0;
  int height = 0;
  int bitCount = 0;
  std::uint32_t size = 0;
  bool png = false;
};

struct Identity {
  std::size_t resourceCount = 0;
  bool manifest = false;
  std::optional<std::string> executionLevel;
  std::string iconGroup;  // MAINICON, else the first group; empty: none
  std::vector<IconSummary> icons;
  std::optional<VersionInfo> version;
};

// What `resources` say; FormatError for a group or version resource that
// does not hold together.
Identity ReadIdentity(const std::vector<Resource>& resources);

}  // namespace authoring
