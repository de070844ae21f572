// The version resource: the version information Windows shows for a file,
// built from the command line's KEY=VALUE items and read back from any
// writer's resource.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Bytes.h"

namespace authoring {

namespace pe {

// Nested blocks (length, value length, type, UTF-16 key, value, children),
// each 4-byte aligned, at most 65535 bytes in all; the root's value is the
// fixed part.
constexpr std::uint32_t kFixedInfoSize = 52;
constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr std::uint32_t kFixedInfoVersion = 0x00010000;
constexpr std::uint32_t kFileFlagsMask = 0x3F;
constexpr std::uint32_t kFileOsNtWindows32 = 0x00040004;
constexpr std::uint32_t kFileTypeApp = 1;
constexpr std::uint32_t kMaxVersionResource = 0xFFFF;
constexpr char kStringTableKey[] = "040904B0";  // US English, UTF-16
constexpr std::uint32_t kTranslation = 0x04B00409;
constexpr const char* kVersionKeys[] = {"ProductName",      "ProductVersion",  "FileVersion",
                                        "CompanyName",      "FileDescription", "LegalCopyright",
                                        "OriginalFilename", "InternalName",    "Comments"};

}  // namespace pe

using VersionNumber = std::array<std::uint16_t, 4>;

// "a", "a.b", "a.b.c" or "a.b.c.d", each from 0 to 65535; the missing parts 0.
std::optional<VersionNumber> ParseVersionNumber(const std::string& text);
std::string VersionText(const VersionNumber& v);  // "1.2.3.4"

struct VersionInfo {
  std::optional<VersionNumber> fileVersion;  // the fixed part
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

}  // namespace authoring
