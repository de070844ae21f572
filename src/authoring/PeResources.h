// The resource tree of a PE image's resource section: read from untrusted
// bytes, and built anew. The headers are PeHeaders.h's; putting a section
// back into an image is PeRebuild.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "PeHeaders.h"

namespace authoring {

namespace pe {

// The resource tree: type, name, language; each directory a 16-byte header
// and 8-byte entries, named entries first (sorted by name), then ids in
// ascending order. An entry's high bit marks a name (string offset) or a
// subdirectory; offsets count from the section's start, data entries hold
// RVAs.
constexpr std::uint32_t kDirectoryHeaderSize = 16;
constexpr std::uint32_t kDirectoryNamedCount = 12;  // 16-bit counts in the header
constexpr std::uint32_t kDirectoryIdCount = 14;
constexpr std::uint32_t kDirectoryEntrySize = 8;
constexpr std::uint32_t kEntryKey = 0;     // an id, or kHighBit | a name's offset
constexpr std::uint32_t kEntryTarget = 4;  // a data entry, or kHighBit | a directory
constexpr std::uint32_t kDataEntrySize = 16;
constexpr std::uint32_t kDataEntryRva = 0;
constexpr std::uint32_t kDataEntrySizeField = 4;
constexpr std::uint32_t kDataEntryCodePage = 8;
constexpr std::uint32_t kHighBit = 0x80000000;
constexpr std::uint32_t kDataAlignment = 8;
constexpr int kTreeDepth = 3;
constexpr std::size_t kMaxDirectoryEntries = 0xFFFF;  // a 16-bit count
// No sound tree has more leaves than this; a tree whose directories are
// shared could otherwise name billions.
constexpr std::size_t kMaxResources = 65536;

// Resource types.
constexpr std::uint16_t kRtIcon = 3;
constexpr std::uint16_t kRtGroupIcon = 14;
constexpr std::uint16_t kRtVersion = 16;
constexpr std::uint16_t kRtManifest = 24;
constexpr std::uint16_t kLangEnglishUs = 0x0409;
constexpr std::uint16_t kCodePageUtf16 = 1200;
constexpr char kMainIcon[] = "MAINICON";  // the stub's icon group
constexpr std::uint16_t kManifestId = 1;  // the manifest a process is started with
constexpr std::uint16_t kVersionId = 1;

}  // namespace pe

// A resource's type or name: a number, or a string when `text` is not empty.
struct ResourceKey {
  std::uint16_t id = 0;
  std::u16string text;
  bool operator==(const ResourceKey&) const = default;
  static ResourceKey Id(std::uint16_t id) { return {id, {}}; }
  static ResourceKey Name(const char* ascii);
  std::string ToString() const;  // the number, or the name (ASCII; others as '?')
};

struct Resource {
  ResourceKey type;
  ResourceKey name;
  std::uint16_t language = pe::kLangEnglishUs;
  std::uint32_t codePage = 0;
  Bytes data;
};

// The resources of `image`, in tree order. Every offset and size must lie
// inside the resource section; FormatError names the first that does not.
std::vector<Resource> ReadResources(const Bytes& image, const PeHeaders& headers);
// The same from the resource section's raw data alone (`available` bytes of
// the file from the section's start), for images too large to read whole.
std::vector<Resource> ReadResourceSection(const std::uint8_t* raw, std::size_t available,
                                          const PeHeaders& headers);

// A resource section holding `resources`, for the section at `rva`:
// directories, then data entries, then names, then data (8-byte aligned).
Bytes BuildResourceSection(const std::vector<Resource>& resources, std::uint32_t rva);

}  // namespace authoring
