// A folder of files carried in an installer's setup data, for the generic
// setup program: the manifest (the command and every entry's name, size and
// checksum) and the rules a name must meet. Plain C++, no failure flow:
// faults come back as text, so the tool, the setup program and the fuzzers
// share the same code whatever their flow.
//
// The setup data of such an installer: the identifier, the header block,
// then one block holding the manifest, then the files' bytes back to back
// in manifest order, cut into data blocks of the manifest's block size
// unpacked (the last one shorter; none when every file is empty). A data
// block's boundary may fall inside a file. Nothing follows the last data
// block. The manifest says how every data block's payload is coded:
// version 1 always deflate (or stored) in blocks of kDataBlockSize,
// version 2 the codec, its settings and the block size it names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace folder {

// The manifest's first bytes, then its version.
inline constexpr char kManifestMagic[8] = {'S', 'L', 'F', 'o', 'l', 'd', 'e', 'r'};
constexpr std::uint32_t kManifestVersion = 1;       // deflate data blocks
constexpr std::uint32_t kCodedManifestVersion = 2;  // the codec named

// Unpacked bytes of each deflate data block but the last: small enough for
// the tool to hold one in memory, large enough that 2 GB of packed data
// need far fewer blocks than the tool's block limit.
constexpr std::uint32_t kDataBlockSize = 16u << 20;

// How the data blocks' payloads are coded. A stored block (the header's
// kStoredBlock) is read as such whatever the codec.
enum class Codec : std::uint8_t {
  kDeflate = 0,  // a zlib stream, as every other block
  kLzma2 = 1,    // a raw LZMA2 stream, solid across the block's files
};

// Filters applied before LZMA2 (undone after it when reading).
enum class Filter : std::uint8_t {
  kNone = 0,
  kX86 = 1,     // branch addresses made absolute: x86 code packs better
  kX86_64 = 2,  // calls and RIP-relative operands made absolute (AddressFilter.h)
};

// The filter's name as the tool prints it: "none", "x86", "x86-64".
const char* FilterName(Filter filter);

// A version 2 manifest's limits. The dictionary is the decoder's memory,
// so its bound is checked before anything is allocated; blocks span a
// whole dictionary so that the window pays across file boundaries.
constexpr std::uint32_t kMinDictionary = 4u << 10;
constexpr std::uint32_t kMaxDictionary = 64u << 20;
constexpr std::uint32_t kMinDataBlockSize = 64u << 10;
constexpr std::uint32_t kMaxDataBlockSize = 64u << 20;

// An LZMA2 chunk yields at most 2 MiB and takes at least 10 bytes (its
// 5-byte header and the range coder's first 5 bytes): a data block that
// claims more than its packed bytes could yield is damaged unread, as a
// deflate block past the core's kMaxDeflateRatio.
constexpr std::int64_t kMaxLzma2Ratio = (std::int64_t{2} << 20) / 10 + 1;

// What a data block's decoder holds beside its dictionary: LZMA2's state
// (its probabilities, at most lc + lp = 4) and the x86 filter's, as
// liblzma counts them (66,616 bytes on x86-64, its 32 KiB allowance for
// bookkeeping included); zlib's inflate state and its 32 KiB window.
constexpr std::uint32_t kLzma2StateBytes = 68u << 10;
constexpr std::uint32_t kDeflateStateBytes = 40u << 10;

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
  Codec codec = Codec::kDeflate;  // kDeflate, kNone and kDataBlockSize: version 1
  Filter filter = Filter::kNone;
  std::uint32_t dictionary = 0;  // LZMA2's dictionary in bytes; 0 for deflate
  std::uint32_t blockSize = kDataBlockSize;
  std::string command;         // UTF-8; the installer's command tail is appended
  std::vector<Entry> entries;  // a folder before anything inside it
  std::uint64_t dataSize = 0;  // the sum of the files' sizes

  // Data blocks the files' bytes take.
  std::uint64_t DataBlocks() const;
  // Unpacked bytes of data block i.
  std::uint32_t DataBlockSize(std::uint64_t i) const;
};

// The manifest's stored form: the magic, the version (u32); in version 2
// the codec (u8), the filter (u8), the dictionary (u32) and the data block
// size (u32); then the command (u32 length, UTF-8), the number of entries
// (u32), the data size (u64), then each entry: its kind (u8), its name (u32
// length, UTF-8) and, for a file, its size (u64) and Adler-32 (u32).
// Little-endian throughout. A deflate manifest with version 1's settings is
// written as version 1, the bytes older readers know.
std::vector<std::uint8_t> EncodeManifest(const Manifest& manifest);

// Why a version 2 manifest's codec settings cannot be read, or nothing:
// an unknown codec or filter, a filter or dictionary deflate does not take,
// a dictionary or block size out of the bounds above, a block size that is
// no power of two.
std::optional<std::string> CodingFault(const Manifest& manifest);

// The bytes the data blocks' decoder allocates beyond the fixed pieces of
// every reader (its input and output buffers): LZMA2's dictionary and
// state, the filter's; deflate's window and state.
std::uint64_t DecoderMemory(const Manifest& manifest);

// The manifest a block holds, or why it is none: wrong magic or version,
// codec settings that CodingFault refuses,
// a length or count that runs past the data, bytes left over, a data size
// that is not the sum of the files'; then the first name that NameFault
// refuses, `badName` set. No entry is kept before all of them are read and
// every name is judged, so that a count costs memory only then. Names as a
// whole (CheckManifest) are not judged here.
std::optional<std::string> DecodeManifest(const std::uint8_t* data, std::size_t size, Manifest& out,
                                          bool* badName = nullptr);

// The codec settings alone (codec, filter, dictionary, block size) of the
// manifest that `data` begin with, for a reader that walks the blocks
// without the entries: false when they are no manifest's or CodingFault
// refuses them.
bool ReadCoding(const std::uint8_t* data, std::size_t size, Manifest& out);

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
