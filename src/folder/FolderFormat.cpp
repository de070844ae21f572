/*
 * Writes and reads the folder manifest in little-endian form and judges the names it carries. The
 * Put helpers append fields for EncodeManifest, and a Cursor reads them back for ReadVersion,
 * ReadCoding and DecodeManifest; DecodeManifest checks codec settings through CodingFault before
 * it touches any entry. NameFault judges one name on its own. NameKey upper-cases names code point
 * by code point so that CheckManifest can sort the keys, find two names that compare equal, and
 * look up each entry's parent folder. The Manifest block arithmetic yields zero blocks unless the
 * block size is a power of two.
 */
#include "FolderFormat.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace folder {

namespace {

// Low byte first: 0x01020304 appends 04 03 02 01, the order Cursor::U32 and U64 reassemble.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// A u32 byte count, then the raw bytes with no terminator: the form Cursor::Text reads back.
void PutText(std::vector<std::uint8_t>& out, const std::string& s) {
  Put32(out, static_cast<std::uint32_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

// Reads little-endian fields, never past the end: a short field fails the
// whole decode.
struct Cursor {
  const std::uint8_t* p;
  std::size_t left;
  // On short data nothing is consumed: p and left change only once all n bytes are known to be
  // there.
  bool Take(void* out, std::size_t n) {
    if (n > left) return false;
    if (n) std::memcpy(out, p, n);
    p += n;
    left -= n;
    return true;
  }
  bool U8(std::uint8_t& v) { return Take(&v, 1); }
  bool U32(std::uint32_t& v) {
    std::uint8_t b[4];
    if (!Take(b, 4)) return false;
    // b[3] is widened before the shift by 24 so that its top bit does not pass through int; the
    // lower bytes fit an int when shifted.
    v = b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
    return true;
  }
  bool U64(std::uint64_t& v) {
    std::uint32_t lo, hi;
    if (!U32(lo) || !U32(hi)) return false;
    v = (std::uint64_t{hi} << 32) | lo;
    return true;
  }
  // The view points into the cursor's own bytes, not a copy, so it lives only as long as that
  // buffer. A length above `most` or above the bytes left fails, though the four length bytes are
  // already consumed.
  bool Text(std::string_view& s, std::uint32_t most) {
    std::uint32_t n;
    if (!U32(n) || n > most || n > left) return false;
    s = std::string_view(reinterpret_cast<const char*>(p), n);
    p += n;
    left -= n;
    return true;
  }
};

// An entry as it lies in the manifest, its name still in the bytes.
struct StoredEntry {
  EntryKind kind = EntryKind::kFile;
  std::string_view name;
  std::uint64_t size = 0;
  std::uint32_t adler = 1;
};

// Entries are counted from one in messages: index 0 reads "entry 1".
std::string EntryText(std::uint32_t i) { return "entry " + std::to_string(i + 1); }

// Entry i at c, its fields checked but not its name.
std::optional<std::string> ReadEntry(Cursor& c, std::uint32_t i, StoredEntry& e) {
  std::uint8_t kind;
  if (!c.U8(kind) || kind > 1 || !c.Text(e.name, kMaxNameBytes))
    return EntryText(i) + " of the folder's manifest is damaged";
  e.kind = static_cast<EntryKind>(kind);
  // Only files store a size and checksum. Resetting them keeps a reused StoredEntry from carrying
  // a file's size into a folder, and so into DecodeManifest's sum.
  e.size = 0;
  e.adler = 1;
  if (e.kind == EntryKind::kFile) {
    if (!c.U64(e.size) || !c.U32(e.adler))
      return EntryText(i) + " of the folder's manifest is damaged";
    // 2^40 is far beyond what 2 GB of deflate data can hold, and keeps
    // the sum from wrapping.
    if (e.size > (std::uint64_t{1} << 40))
      return EntryText(i) + " of the folder's manifest claims more than 2^40 bytes";
  }
  return std::nullopt;
}

// One code point at s[i], advancing i; -1 for bytes that are not UTF-8
// (overlong forms and surrogates included).
long NextCodePoint(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  int more;
  long cp;
  if (b0 >= 0xC2 && b0 <= 0xDF)
    more = 1, cp = b0 & 0x1F;
  else if (b0 >= 0xE0 && b0 <= 0xEF)
    more = 2, cp = b0 & 0x0F;
  else if (b0 >= 0xF0 && b0 <= 0xF4)
    more = 3, cp = b0 & 0x07;
  else
    return -1;
  for (int k = 0; k < more; ++k) {
    if (i >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  // This catches what the lead byte alone cannot. E0 80 80 decodes to 0, below 0x800, so it is
  // overlong. F4 90 80 80 exceeds 0x10FFFF. ED A0 80 is the surrogate 0xD800.
  if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return -1;
  return cp;
}

char32_t Upper(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  if (c < 0x80) return c;
  // Latin-1 lowercase sits 0x20 above its capital; 0xF7 is the one non-letter in that run.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // Latin Extended-A pairs its letters, capital first, except in
    // 0x139-0x148 and 0x179-0x17E, where the capital is odd.
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    // Worked cases: 0x101 is odd outside both runs and gives 0x100; 0x13A is even inside the first
    // run and gives 0x139; 0x17A is even inside the second and gives 0x179.
    const bool oddCapital = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (oddCapital ? (c % 2 == 0) : (c % 2 == 1)) return c - 1;
    return c;
  }
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  // These Cyrillic letters map down to 0x400-0x40F, 0x50 lower rather than 0x20.
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 0x20;
  return c;
}

// Only ASCII is upper-cased here; that is enough because every device name is ASCII apart from the
// superscript digit. "nul .txt" gives base "nul ", then "nul", then "NUL".
bool IsDevice(std::string_view component) {
  // The part before the first dot, blanks before it dropped: "nul .txt"
  // is the device too.
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string up;
  for (char ch : base) up += (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 0x20) : ch;
  static const char* const kPlain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* d : kPlain)
    if (up == d) return true;
  // The size of at least 4 admits both "COM1" (one digit byte) and "COM" followed by the two UTF-8
  // bytes of a superscript digit.
  if (up.size() >= 4 && (up.compare(0, 3, "COM") == 0 || up.compare(0, 3, "LPT") == 0)) {
    const std::string_view digit = std::string_view(up).substr(3);
    if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') return true;
    // Superscript one, two and three in UTF-8.
    if (digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3") return true;
  }
  return false;
}

std::string Quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

}  // namespace

namespace {

// Written out: std::has_single_bit is a call into the C runtime on i686.
bool PowerOfTwo(std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

}  // namespace

// Block sizes are powers of two: a shift, where 32-bit code would call the
// C runtime's 64-bit division.
std::uint64_t Manifest::DataBlocks() const {
  // A block size that is zero or no power of two gives 0 blocks. For 40 MiB of data in 16 MiB
  // blocks: (40 MiB + 16 MiB - 1) >> 24 is 3. Empty data gives 0.
  if (!PowerOfTwo(blockSize)) return 0;
  return (dataSize + blockSize - 1) >> std::countr_zero(blockSize);
}

// For the same 40 MiB, block 2 starts at 32 MiB and holds the remaining 8 MiB. Any block at or
// past the end gives 0.
std::uint32_t Manifest::DataBlockSize(std::uint64_t i) const {
  const std::uint64_t start = i * blockSize;
  if (start >= dataSize) return 0;
  const std::uint64_t rest = dataSize - start;
  return static_cast<std::uint32_t>(rest < blockSize ? rest : blockSize);
}

const char* FilterName(Filter filter) {
  switch (filter) {
    case Filter::kNone: return "none";
    case Filter::kX86: return "x86";
    case Filter::kX86_64: return "x86-64";
  }
  // Reached only for a value outside the enum, such as one cast from a stored byte.
  return "unknown";
}

// The block size bounds hold for both codecs and are checked first. Deflate must carry version 1's
// neutral filter and a zero dictionary. A codec byte outside the enum falls out of the switch to
// the last return.
std::optional<std::string> CodingFault(const Manifest& m) {
  if (m.blockSize < kMinDataBlockSize || m.blockSize > kMaxDataBlockSize ||
      !PowerOfTwo(m.blockSize))
    return "the folder's data blocks of " + std::to_string(m.blockSize) +
           " bytes are out of bounds or no power of two";
  switch (m.codec) {
    case Codec::kDeflate:
      if (m.filter != Filter::kNone || m.dictionary != 0)
        return std::string("the folder's deflate data name LZMA2's settings");
      return std::nullopt;
    case Codec::kLzma2:
      if (m.filter != Filter::kNone && m.filter != Filter::kX86 && m.filter != Filter::kX86_64)
        return "the folder's data name an unknown filter " +
               std::to_string(static_cast<unsigned>(m.filter));
      if (m.dictionary < kMinDictionary || m.dictionary > kMaxDictionary)
        return "the folder's data ask for a dictionary of " + std::to_string(m.dictionary) +
               " bytes; at most " + std::to_string(kMaxDictionary);
      return std::nullopt;
  }
  return "the folder's data name an unknown codec " +
         std::to_string(static_cast<unsigned>(m.codec));
}

std::uint64_t DecoderMemory(const Manifest& m) {
  // The dictionary is widened before the addition so that the sum cannot wrap in 32 bits.
  if (m.codec == Codec::kLzma2) return std::uint64_t{m.dictionary} + kLzma2StateBytes;
  return kDeflateStateBytes;
}

std::vector<std::uint8_t> EncodeManifest(const Manifest& m) {
  std::vector<std::uint8_t> out(kManifestMagic, kManifestMagic + sizeof kManifestMagic);
  // Only this exact combination is written as version 1, with no codec fields. Any other setting,
  // such as deflate with a different block size, takes version 2 and its ten extra bytes.
  const bool first = m.codec == Codec::kDeflate && m.filter == Filter::kNone && m.dictionary == 0 &&
                     m.blockSize == kDataBlockSize;
  Put32(out, first ? kManifestVersion : kCodedManifestVersion);
  if (!first) {
    out.push_back(static_cast<std::uint8_t>(m.codec));
    out.push_back(static_cast<std::uint8_t>(m.filter));
    Put32(out, m.dictionary);
    Put32(out, m.blockSize);
  }
  PutText(out, m.command);
  Put32(out, static_cast<std::uint32_t>(m.entries.size()));
  Put64(out, m.dataSize);
  for (const Entry& e : m.entries) {
    out.push_back(static_cast<std::uint8_t>(e.kind));
    PutText(out, e.name);
    if (e.kind == EntryKind::kFile) {
      Put64(out, e.size);
      Put32(out, e.adler);
    }
  }
  return out;
}

bool LooksLikeManifest(const std::uint8_t* data, std::size_t size) {
  return size >= sizeof kManifestMagic &&
         std::memcmp(data, kManifestMagic, sizeof kManifestMagic) == 0;
}

namespace {

// The version and, in version 2, the codec settings, at c.
std::optional<std::string> ReadVersion(Cursor& c, Manifest& out) {
  std::uint32_t version;
  if (!c.U32(version)) return "the folder's manifest is cut short";
  if (version != kManifestVersion && version != kCodedManifestVersion)
    return "the folder's manifest has version " + std::to_string(version) + ", not " +
           std::to_string(kManifestVersion) + " or " + std::to_string(kCodedManifestVersion);
  if (version == kCodedManifestVersion) {
    std::uint8_t codec, filter;
    if (!c.U8(codec) || !c.U8(filter) || !c.U32(out.dictionary) || !c.U32(out.blockSize))
      return "the folder's manifest is cut short";
    out.codec = static_cast<Codec>(codec);
    out.filter = static_cast<Filter>(filter);
    if (auto fault = CodingFault(out)) return fault;
  }
  return std::nullopt;
}

}  // namespace

// Reads only the magic, the version and the codec fields; the command and the entries after them
// are not looked at.
bool ReadCoding(const std::uint8_t* data, std::size_t size, Manifest& out) {
  out = Manifest{};
  if (!LooksLikeManifest(data, size)) return false;
  Cursor c{data + sizeof kManifestMagic, size - sizeof kManifestMagic};
  return !ReadVersion(c, out);
}

std::optional<std::string> DecodeManifest(const std::uint8_t* data, std::size_t size, Manifest& out,
                                          bool* badName) {
  out = Manifest{};
  if (badName) *badName = false;
  if (!LooksLikeManifest(data, size)) return "the folder's manifest does not begin with its magic";
  Cursor c{data + sizeof kManifestMagic, size - sizeof kManifestMagic};
  std::uint32_t count;
  if (auto fault = ReadVersion(c, out)) return fault;
  std::string_view command;
  if (!c.Text(command, kMaxCommandLength)) return "the folder's command is cut short or too long";
  out.command = command;
  if (!c.U32(count) || !c.U64(out.dataSize)) return "the folder's manifest is cut short";
  // Each entry takes at least 5 bytes: no count can ask for more entries
  // than the bytes left can hold.
  if (count > c.left / 5) return "the folder's manifest claims more entries than it holds";
  // Three passes over the entries: their fields, then their names, and only
  // then a copy of each. An entry takes some ten times its 5 bytes once kept,
  // so nothing is kept before every entry is there and every name can be
  // written; damage is still reported before a name.
  const Cursor entries = c;
  StoredEntry e;
  std::uint64_t sum = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (auto fault = ReadEntry(c, i, e)) return fault;
    sum += e.size;
  }
  // Bytes left after the last entry are refused before any name is judged.
  if (c.left != 0) return "the folder's manifest has " + std::to_string(c.left) + " bytes too many";
  if (sum != out.dataSize) return "the folder's manifest does not add up";
  c = entries;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The result can be ignored here and in the next pass: the first pass proved that every entry
    // reads from this same start.
    ReadEntry(c, i, e);
    if (auto fault = NameFault(e.name)) {
      if (badName) *badName = true;
      return EntryText(i) + ": " + *fault;
    }
  }
  c = entries;
  // The reserve happens only now, after the count has been matched against the bytes and every
  // name has passed.
  out.entries.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    ReadEntry(c, i, e);
    out.entries.push_back(Entry{e.kind, std::string(e.name), e.size, e.adler});
  }
  return std::nullopt;
}

std::optional<std::string> NameFault(std::string_view name) {
  if (name.empty()) return std::string("an empty name");
  if (name.size() > kMaxNameBytes)
    return Quoted(name.substr(0, 40)) + "...: longer than " + std::to_string(kMaxNameBytes) +
           " bytes";
  std::size_t units = 0;
  for (std::size_t i = 0; i < name.size();) {
    const long cp = NextCodePoint(name, i);
    if (cp < 0) return Quoted(name) + ": not UTF-8";
    if (cp < 0x20 || cp == 0x7F) return Quoted(name) + ": a control character";
    // Counts UTF-16 units: a code point from 0x10000 up takes a surrogate pair. "a/" followed by
    // one emoji is 6 bytes but 4 units.
    units += cp >= 0x10000 ? 2 : 1;
  }
  if (units > kMaxNameUnits) return Quoted(name) + ": too long";
  // Tested before splitting, so "/a" is reported as a root rather than as an empty first
  // component. A trailing "a/" still gives an empty last component.
  if (name.front() == '/') return Quoted(name) + ": a root, not a relative name";
  std::size_t start = 0;
  for (;;) {
    // find returns npos after the last '/', and min clamps that to the end of the name.
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part.empty()) return Quoted(name) + ": an empty component";
    if (part == "." || part == "..")
      return Quoted(name) + ": a '" + std::string(part) + "' component";
    for (const char ch : part)
      if (std::strchr(":\\<>\"|?*", ch))
        return Quoted(name) + ": '" + std::string(1, ch) + "' is not allowed" +
               (ch == ':'    ? " (a drive or an alternate stream)"
                : ch == '\\' ? " (use '/')"
                             : "");
    if (part.back() == '.' || part.back() == ' ')
      return Quoted(name) + ": a component ends in a dot or a space";
    if (IsDevice(part)) return Quoted(name) + ": '" + std::string(part) + "' is a device name";
    if (end == name.size()) break;
    start = end + 1;
  }
  return std::nullopt;
}

// A byte that is no valid code point becomes 0x110000 plus its value, beyond every real code
// point, so it can never match a valid character's key. For C3 41, C3 becomes 0x1100C3 and 41 is
// read again as 'A'.
std::u32string NameKey(std::string_view name) {
  std::u32string key;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t at = i;
    const long cp = NextCodePoint(name, i);
    if (cp < 0) {
      // Bytes that are no code point stand for themselves, above any.
      for (std::size_t k = at; k < i; ++k)
        key += static_cast<char32_t>(0x110000 + static_cast<unsigned char>(name[k]));
      continue;
    }
    key += Upper(static_cast<char32_t>(cp));
  }
  return key;
}

// Three stages: each name alone, then duplicates among the sorted keys, then parents. The second
// stage leaves the keys unique, which the parent lookup relies on.
std::optional<std::string> CheckManifest(const Manifest& m) {
  const auto at = [](std::size_t i) { return "entry " + std::to_string(i + 1) + ": "; };
  // Sorted keys with their entries' indexes: no tree, so that the setup
  // program links no library code built with unwind tables.
  std::vector<std::pair<std::u32string, std::size_t>> keys;
  keys.reserve(m.entries.size());
  for (std::size_t i = 0; i < m.entries.size(); ++i) {
    if (auto fault = NameFault(m.entries[i].name)) return at(i) + *fault;
    keys.emplace_back(NameKey(m.entries[i].name), i);
  }
  // Pairs sort by key, then by index, so equal keys lie next to each other; the check names the
  // later entry of such a pair.
  std::sort(keys.begin(), keys.end());
  for (std::size_t k = 1; k < keys.size(); ++k)
    if (keys[k].first == keys[k - 1].first) {
      const std::size_t i =
          keys[k].second > keys[k - 1].second ? keys[k].second : keys[k - 1].second;
      return at(i) + Quoted(m.entries[i].name) +
             ": Windows takes it for the name of an entry before it";
    }
  for (std::size_t i = 0; i < m.entries.size(); ++i) {
    const std::string& name = m.entries[i].name;
    const auto slash = name.rfind('/');
    if (slash == std::string::npos) continue;
    // For "a/b/c" the parent key is that of "a/b", i.e. "A/B". lower_bound with index 0 lands on
    // that key's single pair. The parent must have a lower index and be a folder.
    const std::u32string parent = NameKey(std::string_view(name).substr(0, slash));
    const auto found =
        std::lower_bound(keys.begin(), keys.end(), std::make_pair(parent, std::size_t{0}));
    if (found == keys.end() || found->first != parent || found->second > i ||
        m.entries[found->second].kind != EntryKind::kFolder)
      return at(i) + Quoted(name) + ": its folder is not listed before it";
  }
  return std::nullopt;
}

}  // namespace folder
