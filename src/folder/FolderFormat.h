// A folder of files carried in an installer's setup data, for the generic
// setup program: the manifest (the command and every entry's name, size and
// checksum) and the rules a name must meet. Plain C++, no failure flow:
// faults come back as text, so the tool, the setup program and the fuzzers
// share the same code whatever their flow.
//
// The setup data of such an installer: the identifier, the header block,
// then one block holding the manifest, then the files' bytes back to back
// in manifest order, cut into data blocks of kDataBlockSize unpacked bytes
// (the last one shorter; none when every file is empty). A data block's
// boundary may fall inside a file. Nothing follows the last data block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace folder {

// The manifest's first bytes, then its version.
inline constexpr char kManifestMagic[8] = {'S', 'L', 'F', 'o', 'l', 'd', 'e', 'r'};
constexpr std::uint32_t kManifestVersion = 1;

// Unpacked bytes of each data block but the last: small enough for the
// tool to hold one in memory, large enough that 2 GB of packed data need
// far fewer blocks than the tool's block limit.
constexpr std::uint32_t kDataBlockSize = 16u << 20;

// What a reader accepts before it allocates anything for a manifest.
constexpr std::uint32_t kMaxManifestSize = 64u << 20;
constexpr std::uint32_t kMaxCommandLength = 8191;  // CreateProcessW's own limit is 32767
constexpr std::uint32_t kMaxNameBytes = 1024;      // UTF-8 bytes of one relative name
constexpr std::uint32_t kMaxNameUnits = 4096;      // UTF-16 units, within the 32767 of \\?\ paths

enum class EntryKind : std::uint8_t { kFile = 0, kFolder = 1 };

struct Entry {
  EntryKind kind = EntryKind::kFile;
  std::string name;         // UTF-8, components separated by '/'
  std::uint64_t size = 0;   // files only
  std::uint32_t adler = 1;  // Adler-32 of the file's bytes; files only
};

struct Manifest {
  std::string command;         // UTF-8; the installer's command tail is appended
  std::vector<Entry> entries;  // a folder before anything inside it
  std::uint64_t dataSize = 0;  // the sum of the files' sizes

  // Data blocks the files' bytes take.
  std::uint64_t DataBlocks() const { return (dataSize + kDataBlockSize - 1) / kDataBlockSize; }
  // Unpacked bytes of data block i.
  std::uint32_t DataBlockSize(std::uint64_t i) const;
};

// The manifest's stored form: the magic, the version (u32), the command
// (u32 length, UTF-8), the number of entries (u32), the data size (u64),
// then each entry: its kind (u8), its name (u32 length, UTF-8) and, for a
// file, its size (u64) and Adler-32 (u32). Little-endian throughout.
std::vector<std::uint8_t> EncodeManifest(const Manifest& manifest);

// The manifest a block holds, or why it is none: wrong magic or version,
// a length or count that runs past the data, bytes left over, a data size
// that is not the sum of the files'; then the first name that NameFault
// refuses, `badName` set. No entry is kept before all of them are read and
// every name is judged, so that a count costs memory only then. Names as a
// whole (CheckManifest) are not judged here.
std::optional<std::string> DecodeManifest(const std::uint8_t* data, std::size_t size, Manifest& out,
                                          bool* badName = nullptr);

// Whether a block's data begin as a manifest does.
bool LooksLikeManifest(const std::uint8_t* data, std::size_t size);

// Why `name` cannot be a relative path below the folder, or nothing when it
// can: valid UTF-8 within the limits above; components separated by '/',
// none empty, "." or ".."; no drive, root or alternate stream (no ':', '\',
// leading '/'); no control character or < > " | ? *; no component ending
// in a dot or a space; no device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9,
// with superscript 1-3 too, CONIN$, CONOUT$), with or without an extension.
std::optional<std::string> NameFault(std::string_view name);

// The name as Windows compares names for equality: upper-cased, code point
// by code point (ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic,
// fullwidth Latin; other letters compare as they are). Invalid UTF-8 gives
// the bytes unchanged.
std::u32string NameKey(std::string_view name);

// Every name of the manifest judged, and the whole: no two entries that
// Windows would take as the same file, every file's and folder's parent
// listed before it. The first fault, naming the entry.
std::optional<std::string> CheckManifest(const Manifest& manifest);

}  // namespace folder
