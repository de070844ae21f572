// The resource section of a PE image (32- or 64-bit): read from untrusted
// bytes, built anew, and put back into a copy of the image. Every layout rule
// of the headers, the resource tree, icons, the version resource and the
// manifest lives in this header's constants and in PeResources.cpp /
// Identity.cpp; nothing else in the tree parses them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace authoring {

using Bytes = std::vector<std::uint8_t>;

namespace pe {

// Headers.
constexpr std::uint32_t kPeOffsetField = 0x3C;  // e_lfanew in the DOS header
constexpr std::uint32_t kFileHeaderSize = 20;
constexpr std::uint32_t kSectionHeaderSize = 40;
constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;
// Offsets inside the optional header, the same for both magics unless named.
constexpr std::uint32_t kOptSizeOfInitializedData = 8;
constexpr std::uint32_t kOptSectionAlignment = 32;
constexpr std::uint32_t kOptFileAlignment = 36;
constexpr std::uint32_t kOptSizeOfImage = 56;
constexpr std::uint32_t kOptSizeOfHeaders = 60;
constexpr std::uint32_t kOptCheckSum = 64;
constexpr std::uint32_t kOptDirectoryCount32 = 92;
constexpr std::uint32_t kOptDirectoryCount64 = 108;
constexpr std::uint32_t kDirResource = 2;
constexpr std::uint32_t kDirSecurity = 4;
constexpr std::uint32_t kDirBaseReloc = 5;
constexpr std::uint32_t kSectionInitializedData = 0x00000040;
constexpr std::uint32_t kSectionRead = 0x40000000;
constexpr std::uint32_t kResourceSectionFlags = kSectionInitializedData | kSectionRead;

// The resource tree: type, name, language; each directory a 16-byte header
// and 8-byte entries, named entries first (sorted by name), then ids in
// ascending order. An entry's high bit marks a name (string offset) or a
// subdirectory; offsets count from the section's start, data entries hold
// RVAs.
constexpr std::uint32_t kDirectoryHeaderSize = 16;
constexpr std::uint32_t kDirectoryEntrySize = 8;
constexpr std::uint32_t kDataEntrySize = 16;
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
constexpr char kMainIcon[] = "MAINICON";        // the stub's icon group
constexpr std::uint16_t kManifestId = 1;        // the manifest a process is started with
constexpr std::uint16_t kVersionId = 1;

// Icon files (.ico) and icon groups: a 6-byte header (0, type 1, count), then
// 16-byte entries in the file (image size and offset) and 14-byte entries in
// a group (image size and the RT_ICON number). An image is a PNG or a
// bitmap (BITMAPINFOHEADER, twice the height: colours then mask).
constexpr std::uint32_t kIconHeaderSize = 6;
constexpr std::uint32_t kIconFileEntrySize = 16;
constexpr std::uint32_t kIconGroupEntrySize = 14;
constexpr std::uint16_t kIconType = 1;
constexpr std::uint16_t kCursorType = 2;
constexpr std::uint32_t kBitmapHeaderSize = 40;
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t kPngHeaderEnd = 8 + 8 + 13;  // signature, IHDR length and type, IHDR

// The version resource: nested blocks (length, value length, type, UTF-16
// key, value, children), each 4-byte aligned, at most 65535 bytes in all;
// the root's value is the fixed part.
constexpr std::uint32_t kFixedInfoSize = 52;
constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr std::uint32_t kFixedInfoVersion = 0x00010000;
constexpr std::uint32_t kFileFlagsMask = 0x3F;
constexpr std::uint32_t kFileOsNtWindows32 = 0x00040004;
constexpr std::uint32_t kFileTypeApp = 1;
constexpr std::uint32_t kMaxVersionResource = 0xFFFF;
constexpr char kStringTableKey[] = "040904B0";  // US English, UTF-16
constexpr std::uint32_t kTranslation = 0x04B00409;
constexpr const char* kVersionKeys[] = {"ProductName",      "ProductVersion", "FileVersion",
                                        "CompanyName",      "FileDescription", "LegalCopyright",
                                        "OriginalFilename", "InternalName",   "Comments"};

// The manifest's requestedExecutionLevel.
constexpr const char* kExecutionLevels[] = {"asInvoker", "highestAvailable",
                                            "requireAdministrator"};

}  // namespace pe

// What is wrong with an input file (an image, an icon file, an argument):
// the message names it, for a refusal or a verdict.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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

struct PeSection {
  std::string name;
  std::uint32_t virtualSize = 0;
  std::uint32_t virtualAddress = 0;
  std::uint32_t rawSize = 0;
  std::uint32_t rawPointer = 0;
  std::uint32_t characteristics = 0;
};

struct PeHeaders {
  bool pe32Plus = false;
  std::uint32_t optionalHeader = 0;  // file offset of the optional header
  std::uint32_t sectionTable = 0;    // file offset of the first section header
  std::uint32_t fileAlignment = 0;
  std::uint32_t sectionAlignment = 0;
  std::uint32_t sizeOfHeaders = 0;
  std::uint32_t directoryCount = 0;
  std::uint32_t directories = 0;  // file offset of the data directories
  std::vector<PeSection> sections;
  std::uint32_t resourceRva = 0;   // the resource directory; 0: none
  std::uint32_t resourceSize = 0;
  int resourceSection = -1;        // the section that holds it
  std::uint64_t imageEnd = 0;      // the end of the last section's raw data

  std::uint32_t ChecksumOffset() const { return optionalHeader + pe::kOptCheckSum; }
};

// The headers of the image that `data` begins with (`size` bytes of it; the
// section table must lie inside). Every field that locates something is
// checked; FormatError says what is wrong.
PeHeaders ReadPeHeaders(const std::uint8_t* data, std::size_t size);

// Whether `data` begins with something that claims to be a PE image (the
// "MZ" and "PE\0\0" signatures): the images to hold to the rules above.
bool LooksLikePe(const std::uint8_t* data, std::size_t size);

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

// A copy of `image` whose resources are `resources`: the resource section is
// rebuilt as the image's last section (a relocation section behind it moves in
// front of it; one is added when the image has none), the section, image and
// initialized-data sizes and the data directory updated, the checksum
// recomputed. The image may not carry bytes past its last section (a
// signature, an overlay).
Bytes ReplaceResources(const Bytes& image, const std::vector<Resource>& resources);

// The PE checksum of `image`, the 4 bytes at `checksumOffset` taken as zero.
std::uint32_t PeChecksum(const Bytes& image, std::uint32_t checksumOffset);

// The same checksum over a whole file handed over piece by piece (an
// installer: the image and the payload behind it), as Windows computes it
// over the file: the one's-complement sum of its 16-bit little-endian words,
// the checksum field's 4 bytes taken as zero, plus the file's length.
class PeChecksumSum {
 public:
  explicit PeChecksumSum(std::uint64_t checksumOffset) : field_(checksumOffset) {}
  void Add(const std::uint8_t* data, std::size_t size);
  std::uint32_t Finish() const;

 private:
  void AddWords(const std::uint8_t* data, std::size_t size);
  std::uint64_t field_;
  std::uint64_t position_ = 0;
  std::uint64_t sum_ = 0;  // unfolded: 2^31 bytes of words cannot overflow it
};

// The file offset of the checksum field of the image that `data` begins
// with, when it claims to be a PE image and its optional header holds one.
std::optional<std::uint32_t> PeChecksumField(const std::uint8_t* data, std::size_t size);

}  // namespace authoring
