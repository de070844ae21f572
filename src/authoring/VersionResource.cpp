/*
 * Builds the version resource from KEY=VALUE items and parses one back. VersionInfo::Add validates
 * each item and keeps the fixed-part numbers. BuildVersionResource nests Block calls from the
 * innermost strings outward, each returning finished bytes with its length patched in.
 * ReadVersionResource walks the same nesting with ReadBlock and ForChildren, bounding every block
 * by its parent's end.
 */
#include "VersionResource.h"

#include <algorithm>
#include <iterator>

#include "Utf8.h"
#include "core/Struct.h"

namespace authoring {

namespace {

using namespace pe;

using core::ReadLE16;
using core::ReadLE32;

void Align4(Bytes& b) { b.resize((b.size() + 3) & ~std::size_t{3}, 0); }

std::u16string Ascii16(const char* s) {
  std::u16string out;
  for (; *s; ++s) out.push_back(static_cast<char16_t>(*s));
  return out;
}

}  // namespace

std::optional<VersionNumber> ParseVersionNumber(const std::string& text) {
  VersionNumber v{};
  std::size_t part = 0, digits = 0;
  std::uint32_t n = 0;
  // The loop runs one step past the end so that i == size closes the last part like a dot does.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      // An empty part ("", "1..2", "1.") or a fifth part fails; parts not given stay 0 from the
      // value-initialised array.
      if (digits == 0 || part == 4) return std::nullopt;
      v[part++] = static_cast<std::uint16_t>(n);
      n = 0;
      digits = 0;
    } else if (text[i] >= '0' && text[i] <= '9' && digits < 5) {
      n = n * 10 + static_cast<std::uint32_t>(text[i] - '0');
      ++digits;
      if (n > 0xFFFF) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return v;
}

std::string VersionText(const VersionNumber& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
         std::to_string(v[3]);
}

void VersionInfo::Add(const std::string& item) {
  const auto eq = item.find('=');
  if (eq == std::string::npos) throw FormatError("'" + item + "' is not KEY=VALUE");
  const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
  if (std::none_of(std::begin(kVersionKeys), std::end(kVersionKeys),
                   [&](const char* k) { return key == k; })) {
    std::string known;
    for (const char* k : kVersionKeys) known += std::string(known.empty() ? "" : ", ") + k;
    throw FormatError("unknown key '" + key + "' (the keys are " + known + ")");
  }
  // Duplicate keys are found by a linear scan of the strings already added.
  for (const auto& s : strings)
    if (s.first == key) throw FormatError("the key '" + key + "' is given twice");
  // Values are checked here so that BuildVersionResource can convert them without failing.
  if (!Utf8ToUtf16(value)) throw FormatError("the value of " + key + " is not UTF-8");
  if (key == "FileVersion" || key == "ProductVersion") {
    const auto number = ParseVersionNumber(value);
    if (!number)
      throw FormatError(
          key + " '" + value +
          "' is not a version: one to four numbers from 0 to 65535, separated by dots");
    (key == "FileVersion" ? fileVersion : productVersion) = number;
  }
  // The item is kept as given, so FileVersion text such as "1.2" is written unchanged to the
  // string table while the fixed part holds 1.2.0.0.
  strings.emplace_back(key, value);
}

namespace {

// One block of the version resource: its header, key, value and children,
// each child 4-byte aligned.
Bytes Block(const std::u16string& key, std::uint16_t type, const Bytes& value,
            std::uint32_t valueLength, const std::vector<Bytes>& children) {
  // The length word is written as 0 now and patched below once the children are in.
  Bytes b;
  Add16(b, 0);
  Add16(b, valueLength);
  Add16(b, type);
  for (const char16_t c : key) Add16(b, c);
  Add16(b, 0);
  Align4(b);
  b.insert(b.end(), value.begin(), value.end());
  for (const auto& c : children) {
    Align4(b);
    b.insert(b.end(), c.begin(), c.end());
  }
  if (b.size() > kMaxVersionResource)
    throw FormatError("the version information takes " + std::to_string(b.size()) +
                      " bytes; a version resource holds at most " +
                      std::to_string(kMaxVersionResource));
  // The check above keeps the size within 16 bits, so the two bytes hold it exactly.
  b[0] = static_cast<std::uint8_t>(b.size());
  b[1] = static_cast<std::uint8_t>(b.size() >> 8);
  return b;
}

}  // namespace

Bytes BuildVersionResource(const VersionInfo& info) {
  Bytes fixed;
  const VersionNumber file = info.fileVersion.value_or(VersionNumber{});
  const VersionNumber product = info.productVersion.value_or(VersionNumber{});
  for (const std::uint32_t v :
       {kFixedInfoSignature, kFixedInfoVersion, std::uint32_t{file[0]} << 16 | file[1],
        std::uint32_t{file[2]} << 16 | file[3], std::uint32_t{product[0]} << 16 | product[1],
        std::uint32_t{product[2]} << 16 | product[3], kFileFlagsMask, 0u, kFileOsNtWindows32,
        kFileTypeApp, 0u, 0u, 0u})
    Add32(fixed, v);
  std::vector<Bytes> strings;
  for (const auto& [key, value] : info.strings) {
    Bytes text;
    // Each value must be well-formed UTF-8, as Add checks; the dereference relies on that.
    const std::u16string v = *Utf8ToUtf16(value);
    for (const char16_t c : v) Add16(text, c);
    Add16(text, 0);
    // The value length of a string counts UTF-16 units with the terminator, not bytes: "1.0" gives
    // 4.
    strings.push_back(
        Block(Ascii16(key.c_str()), 1, text, static_cast<std::uint32_t>(v.size() + 1), {}));
  }
  Bytes translation;
  Add32(translation, kTranslation);
  const Bytes table = Block(Ascii16(kStringTableKey), 1, {}, 0, strings);
  return Block(u"VS_VERSION_INFO", 0, fixed, kFixedInfoSize,
               {Block(u"StringFileInfo", 1, {}, 0, {table}),
                Block(u"VarFileInfo", 1, {}, 0, {Block(u"Translation", 0, translation, 4, {})})});
}

namespace {

struct VersionBlock {
  std::size_t start = 0, end = 0;  // the block's bytes
  std::u16string key;
  std::size_t value = 0;  // where its value begins (after the key, aligned)
  std::uint16_t valueLength = 0;
  std::size_t children = 0;  // where its children begin
};

// A block needs at least its 6-byte header (length, value length, type) inside the limit before
// its length is trusted.
VersionBlock ReadBlock(const Bytes& d, std::size_t at, std::size_t limit) {
  if (at + 6 > limit) throw FormatError("a version resource block runs past its parent");
  VersionBlock b;
  b.start = at;
  const std::size_t length = ReadLE16(&d[at]);
  if (length < 6 || at + length > limit)
    throw FormatError("a version resource block of " + std::to_string(length) +
                      " bytes runs past its parent");
  b.end = at + length;
  b.valueLength = ReadLE16(&d[at + 2]);
  std::size_t p = at + 6;
  for (;; p += 2) {
    if (p + 2 > b.end) throw FormatError("a version resource key has no end");
    const char16_t c = ReadLE16(&d[p]);
    if (!c) break;
    b.key.push_back(c);
  }
  // The value starts after the key's terminator, rounded up to 4 and clamped to the block end: at
  // 0 with key "VS_VERSION_INFO", the terminator sits at 36, so the value starts at 40.
  b.value = std::min((p + 2 + 3) & ~std::size_t{3}, b.end);
  b.children = b.value;
  return b;
}

// The blocks in [from, to), each 4-byte aligned.
template <typename Each>
void ForChildren(const Bytes& d, std::size_t from, std::size_t to, Each each) {
  // Fewer than 6 bytes left can only be padding, so the walk stops there instead of failing.
  for (std::size_t at = (from + 3) & ~std::size_t{3}; at + 6 <= to;) {
    const VersionBlock b = ReadBlock(d, at, to);
    each(b);
    at = (b.end + 3) & ~std::size_t{3};
  }
}

}  // namespace

VersionInfo ReadVersionResource(const Bytes& d) {
  VersionInfo info;
  const VersionBlock root = ReadBlock(d, 0, d.size());
  if (root.key != u"VS_VERSION_INFO")
    throw FormatError("the version resource has no VS_VERSION_INFO");
  std::size_t children = root.value;
  if (root.valueLength) {
    if (root.valueLength < kFixedInfoSize || root.value + kFixedInfoSize > root.end)
      throw FormatError("the version resource's fixed part is cut short");
    const std::uint8_t* f = &d[root.value];
    if (ReadLE32(f) != kFixedInfoSignature)
      throw FormatError("the version resource's fixed part has no signature");
    // Each pair of words is stored high word first as a little-endian dword, so the high part is
    // read from the later offset.
    auto number = [&](std::size_t at) {
      return VersionNumber{ReadLE16(f + at + 2), ReadLE16(f + at), ReadLE16(f + at + 6),
                           ReadLE16(f + at + 4)};
    };
    info.fileVersion = number(8);
    info.productVersion = number(16);
    // The root's value length counts bytes, so its children start right after the fixed part.
    children = root.value + root.valueLength;
  }
  bool tableRead = false;
  ForChildren(d, children, root.end, [&](const VersionBlock& sfi) {
    if (sfi.key != u"StringFileInfo") return;
    ForChildren(d, sfi.children, sfi.end, [&](const VersionBlock& table) {
      // Only the first string table of the first StringFileInfo is read; later tables anywhere are
      // skipped.
      if (tableRead) return;
      tableRead = true;
      ForChildren(d, table.children, table.end, [&](const VersionBlock& s) {
        std::u16string value;
        // The text runs to its first NUL or the block's end; the stored value length is not used.
        for (std::size_t p = s.value; p + 2 <= s.end && ReadLE16(&d[p]); p += 2)
          value.push_back(ReadLE16(&d[p]));
        info.strings.emplace_back(Utf16ToUtf8(s.key), Utf16ToUtf8(value));
      });
    });
  });
  return info;
}

}  // namespace authoring
