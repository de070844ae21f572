#include "Identity.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "core/Struct.h"

namespace authoring {

namespace {

using namespace pe;

using core::ReadLE16;
using core::ReadLE32;
std::uint32_t GetBig32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
void Add16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Add32(Bytes& b, std::uint32_t v) {
  Add16(b, v);
  Add16(b, v >> 16);
}
void Align4(Bytes& b) { b.resize((b.size() + 3) & ~std::size_t{3}, 0); }

// UTF-8 to UTF-16; nullopt for anything that is not well-formed UTF-8.
std::optional<std::u16string> Utf8ToUtf16(const std::string& s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<std::uint8_t>(s[i]);
    std::uint32_t cp;
    std::size_t n;
    if (c < 0x80) cp = c, n = 1;
    else if (c >= 0xC2 && c < 0xE0) cp = c & 0x1F, n = 2;
    else if (c >= 0xE0 && c < 0xF0) cp = c & 0x0F, n = 3;
    else if (c >= 0xF0 && c < 0xF5) cp = c & 0x07, n = 4;
    else return std::nullopt;
    if (i + n > s.size()) return std::nullopt;
    for (std::size_t k = 1; k < n; ++k) {
      const auto d = static_cast<std::uint8_t>(s[i + k]);
      if ((d & 0xC0) != 0x80) return std::nullopt;
      cp = cp << 6 | (d & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp < 0xE000))
      return std::nullopt;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::uint32_t cp = s[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
    else if (cp >= 0xD800 && cp < 0xE000)
      cp = 0xFFFD;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | cp >> 6));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | cp >> 12));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | cp >> 18));
      out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::u16string Ascii16(const char* s) {
  std::u16string out;
  for (; *s; ++s) out.push_back(static_cast<char16_t>(*s));
  return out;
}

// The bytes a bitmap image needs: header, palette, colour rows, mask rows.
std::uint64_t BitmapBytes(std::uint32_t headerSize, int width, int height, int bits,
                          std::uint32_t colorsUsed) {
  const std::uint64_t palette = bits <= 8 ? (colorsUsed ? colorsUsed : 1u << bits) : colorsUsed;
  const auto stride = [&](int b) { return (static_cast<std::uint64_t>(width) * b + 31) / 32 * 4; };
  return headerSize + palette * 4 + (stride(bits) + stride(1)) * static_cast<std::uint64_t>(height);
}

}  // namespace

std::vector<IconImage> ReadIcoFile(const Bytes& f) {
  if (f.size() < kIconHeaderSize)
    throw FormatError("it is " + std::to_string(f.size()) +
                      " bytes long, shorter than an icon file's 6-byte header");
  const std::uint16_t type = ReadLE16(&f[2]);
  if (ReadLE16(&f[0]) != 0 || (type != kIconType && type != kCursorType))
    throw FormatError("it is not an icon file (it does not begin with 00 00 01 00)");
  if (type == kCursorType) throw FormatError("it is a cursor file, not an icon file");
  const std::uint32_t count = ReadLE16(&f[4]);
  if (count == 0) throw FormatError("it holds no images");
  if (kIconHeaderSize + std::uint64_t{count} * kIconFileEntrySize > f.size())
    throw FormatError("its directory of " + std::to_string(count) + " images runs past its end (" +
                      std::to_string(f.size()) + " bytes)");
  std::vector<IconImage> images;
  std::uint64_t claimed = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* e = &f[kIconHeaderSize + i * kIconFileEntrySize];
    const std::string what = "image " + std::to_string(i + 1);
    IconImage image;
    image.width = e[0] ? e[0] : 256;
    image.height = e[1] ? e[1] : 256;
    image.colorCount = e[2];
    image.planes = ReadLE16(e + 4);
    image.bitCount = ReadLE16(e + 6);
    const std::uint32_t size = ReadLE32(e + 8), offset = ReadLE32(e + 12);
    if (size == 0) throw FormatError(what + " is empty");
    if (offset > f.size() || size > f.size() - offset)
      throw FormatError(what + " (" + std::to_string(size) + " bytes at offset " +
                        std::to_string(offset) + ") runs past the end of the file (" +
                        std::to_string(f.size()) + " bytes)");
    // Entries may name the same bytes, and each image is copied: together
    // they may not claim more than the file holds.
    claimed += size;
    if (claimed > f.size())
      throw FormatError("its images up to image " + std::to_string(i + 1) + " add up to " +
                        std::to_string(claimed) + " bytes, more than the file's " +
                        std::to_string(f.size()) + " (do entries share their bytes?)");
    const std::uint8_t* d = &f[offset];
    const std::string dims = std::to_string(image.width) + "x" + std::to_string(image.height);
    if (size >= sizeof kPngSignature && std::memcmp(d, kPngSignature, sizeof kPngSignature) == 0) {
      if (size < kPngHeaderEnd || std::memcmp(d + 12, "IHDR", 4) != 0)
        throw FormatError(what + " is a PNG without its IHDR header");
      const std::uint32_t w = GetBig32(d + 16), h = GetBig32(d + 20);
      if (w != static_cast<std::uint32_t>(image.width) || h != static_cast<std::uint32_t>(image.height))
        throw FormatError(what + " is a " + std::to_string(w) + "x" + std::to_string(h) +
                          " PNG, but the directory says " + dims);
      static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
      const int colourType = d[25];
      if (image.bitCount == 0 && colourType < 7) image.bitCount = static_cast<std::uint16_t>(d[24] * kChannels[colourType]);
      image.png = true;
    } else {
      if (size < kBitmapHeaderSize)
        throw FormatError(what + " is neither a PNG nor a bitmap (" + std::to_string(size) +
                          " bytes)");
      const std::uint32_t headerSize = ReadLE32(d);
      const auto w = static_cast<std::int32_t>(ReadLE32(d + 4));
      const auto h = static_cast<std::int32_t>(ReadLE32(d + 8));
      const int bits = ReadLE16(d + 14);
      if (headerSize < kBitmapHeaderSize || headerSize > size)
        throw FormatError(what + " is neither a PNG nor a bitmap (its header says " +
                          std::to_string(headerSize) + " bytes)");
      if (w != image.width || h != 2 * image.height)
        throw FormatError(what + " is a " + std::to_string(w) + "x" + std::to_string(h / 2) +
                          " bitmap, but the directory says " + dims);
      if (ReadLE16(d + 12) != 1 || (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
        throw FormatError(what + " is a bitmap of " + std::to_string(bits) +
                          " bits per pixel, which an icon cannot have");
      const std::uint32_t used = ReadLE32(d + 32);
      if (used > 256 && bits <= 8)
        throw FormatError(what + " claims " + std::to_string(used) + " palette colours");
      const std::uint64_t need = BitmapBytes(headerSize, image.width, image.height, bits, used);
      if (need > size)
        throw FormatError(what + " is " + std::to_string(size) + " bytes, but a " + dims + " " +
                          std::to_string(bits) + "-bit bitmap needs " + std::to_string(need));
      if (image.bitCount == 0) image.bitCount = static_cast<std::uint16_t>(bits);
    }
    if (image.planes == 0) image.planes = 1;
    image.data.assign(d, d + size);
    images.push_back(std::move(image));
  }
  return images;
}

std::optional<VersionNumber> ParseVersionNumber(const std::string& text) {
  VersionNumber v{};
  std::size_t part = 0, digits = 0;
  std::uint32_t n = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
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
  for (const auto& s : strings)
    if (s.first == key) throw FormatError("the key '" + key + "' is given twice");
  if (!Utf8ToUtf16(value)) throw FormatError("the value of " + key + " is not UTF-8");
  if (key == "FileVersion" || key == "ProductVersion") {
    const auto number = ParseVersionNumber(value);
    if (!number)
      throw FormatError(key + " '" + value +
                        "' is not a version: one to four numbers from 0 to 65535, separated by dots");
    (key == "FileVersion" ? fileVersion : productVersion) = number;
  }
  strings.emplace_back(key, value);
}

namespace {

// One block of the version resource: its header, key, value and children,
// each child 4-byte aligned.
Bytes Block(const std::u16string& key, std::uint16_t type, const Bytes& value,
            std::uint32_t valueLength, const std::vector<Bytes>& children) {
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
    const std::u16string v = *Utf8ToUtf16(value);
    for (const char16_t c : v) Add16(text, c);
    Add16(text, 0);
    strings.push_back(Block(Ascii16(key.c_str()), 1, text, static_cast<std::uint32_t>(v.size() + 1), {}));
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
  std::size_t value = 0;           // where its value begins (after the key, aligned)
  std::uint16_t valueLength = 0;
  std::size_t children = 0;        // where its children begin
};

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
  b.value = std::min((p + 2 + 3) & ~std::size_t{3}, b.end);
  b.children = b.value;
  return b;
}

// The blocks in [from, to), each 4-byte aligned.
template <typename Each>
void ForChildren(const Bytes& d, std::size_t from, std::size_t to, Each each) {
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
  if (root.key != u"VS_VERSION_INFO") throw FormatError("the version resource has no VS_VERSION_INFO");
  std::size_t children = root.value;
  if (root.valueLength) {
    if (root.valueLength < kFixedInfoSize || root.value + kFixedInfoSize > root.end)
      throw FormatError("the version resource's fixed part is cut short");
    const std::uint8_t* f = &d[root.value];
    if (ReadLE32(f) != kFixedInfoSignature) throw FormatError("the version resource's fixed part has no signature");
    auto number = [&](std::size_t at) {
      return VersionNumber{ReadLE16(f + at + 2), ReadLE16(f + at), ReadLE16(f + at + 6), ReadLE16(f + at + 4)};
    };
    info.fileVersion = number(8);
    info.productVersion = number(16);
    children = root.value + root.valueLength;
  }
  bool tableRead = false;
  ForChildren(d, children, root.end, [&](const VersionBlock& sfi) {
    if (sfi.key != u"StringFileInfo") return;
    ForChildren(d, sfi.children, sfi.end, [&](const VersionBlock& table) {
      if (tableRead) return;
      tableRead = true;
      ForChildren(d, table.children, table.end, [&](const VersionBlock& s) {
        std::u16string value;
        for (std::size_t p = s.value; p + 2 <= s.end && ReadLE16(&d[p]); p += 2)
          value.push_back(ReadLE16(&d[p]));
        info.strings.emplace_back(Utf16ToUtf8(s.key), Utf16ToUtf8(value));
      });
    });
  });
  return info;
}

namespace {

// Where the value of requestedExecutionLevel's level attribute lies.
std::optional<std::pair<std::size_t, std::size_t>> LevelSpan(const std::string& m) {
  const auto element = m.find("<requestedExecutionLevel");
  if (element == std::string::npos) return std::nullopt;
  const auto close = m.find('>', element);
  if (close == std::string::npos) return std::nullopt;
  for (std::size_t at = m.find("level", element); at < close; at = m.find("level", at + 1)) {
    if (m[at - 1] != ' ' && m[at - 1] != '\t' && m[at - 1] != '\n' && m[at - 1] != '\r') continue;
    std::size_t p = at + 5;
    while (p < close && m[p] == ' ') ++p;
    if (p >= close || m[p] != '=') continue;
    ++p;
    while (p < close && m[p] == ' ') ++p;
    if (p >= close || (m[p] != '"' && m[p] != '\'')) continue;
    const auto end = m.find(m[p], p + 1);
    if (end == std::string::npos || end > close) return std::nullopt;
    return std::make_pair(p + 1, end);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ExecutionLevelOf(const std::string& manifest) {
  const auto span = LevelSpan(manifest);
  if (!span) return std::nullopt;
  return manifest.substr(span->first, span->second - span->first);
}

std::string SetExecutionLevel(const std::string& manifest, const std::string& level) {
  const auto span = LevelSpan(manifest);
  if (!span) throw FormatError("its manifest has no requestedExecutionLevel to set");
  return manifest.substr(0, span->first) + level + manifest.substr(span->second);
}

Bytes ApplyIdentity(const Bytes& stub, const IdentityRequest& request) {
  const PeHeaders headers = ReadPeHeaders(stub.data(), stub.size());
  std::vector<Resource> resources = ReadResources(stub, headers);
  auto isType = [](const Resource& r, std::uint16_t type) { return r.type == ResourceKey::Id(type); };

  if (request.executionLevel) {
    auto manifest = std::find_if(resources.begin(), resources.end(),
                                 [&](const Resource& r) { return isType(r, kRtManifest); });
    if (manifest == resources.end()) throw FormatError("it has no manifest to carry the execution level");
    const std::string text = SetExecutionLevel(std::string(manifest->data.begin(), manifest->data.end()),
                                               *request.executionLevel);
    manifest->data.assign(text.begin(), text.end());
  }

  if (request.icon) {
    const ResourceKey mainIcon = ResourceKey::Name(kMainIcon);
    std::uint16_t language = kLangEnglishUs;
    std::set<std::uint16_t> old;
    for (const auto& r : resources) {
      if (!isType(r, kRtGroupIcon) || !(r.name == mainIcon)) continue;
      language = r.language;
      for (std::size_t at = kIconHeaderSize; at + kIconGroupEntrySize <= r.data.size(); at += kIconGroupEntrySize)
        old.insert(ReadLE16(&r.data[at + 12]));
    }
    std::erase_if(resources, [&](const Resource& r) {
      return (isType(r, kRtGroupIcon) && r.name == mainIcon) ||
             (isType(r, kRtIcon) && r.name.text.empty() && old.count(r.name.id));
    });
    std::set<std::uint16_t> used;
    for (const auto& r : resources)
      if (isType(r, kRtIcon) && r.name.text.empty()) used.insert(r.name.id);
    if (request.icon->size() + used.size() > 0xFFFF) throw FormatError("too many icon images");
    Bytes group;
    Add16(group, 0);
    Add16(group, kIconType);
    Add16(group, static_cast<std::uint32_t>(request.icon->size()));
    std::uint16_t id = 0;
    for (const auto& image : *request.icon) {
      do ++id;
      while (used.count(id));
      group.push_back(static_cast<std::uint8_t>(image.width & 0xFF));
      group.push_back(static_cast<std::uint8_t>(image.height & 0xFF));
      group.push_back(image.colorCount);
      group.push_back(0);
      Add16(group, image.planes);
      Add16(group, image.bitCount);
      Add32(group, static_cast<std::uint32_t>(image.data.size()));
      Add16(group, id);
      resources.push_back({ResourceKey::Id(kRtIcon), ResourceKey::Id(id), language, 0, image.data});
    }
    resources.push_back({ResourceKey::Id(kRtGroupIcon), mainIcon, language, 0, group});
  }

  if (request.version) {
    std::erase_if(resources, [&](const Resource& r) { return isType(r, kRtVersion); });
    resources.push_back({ResourceKey::Id(kRtVersion), ResourceKey::Id(kVersionId), kLangEnglishUs, 0,
                         BuildVersionResource(*request.version)});
  }
  return ReplaceResources(stub, resources);
}

Identity ReadIdentity(const std::vector<Resource>& resources) {
  Identity id;
  id.resourceCount = resources.size();
  auto isType = [](const Resource& r, std::uint16_t type) { return r.type == ResourceKey::Id(type); };
  for (const auto& r : resources) {
    if (isType(r, kRtManifest) && !id.manifest) {
      id.manifest = true;
      id.executionLevel = ExecutionLevelOf(std::string(r.data.begin(), r.data.end()));
    }
    if (isType(r, kRtVersion) && !id.version) id.version = ReadVersionResource(r.data);
  }
  const Resource* group = nullptr;
  for (const auto& r : resources)
    if (isType(r, kRtGroupIcon) && (!group || r.name == ResourceKey::Name(kMainIcon))) {
      if (group && group->name == ResourceKey::Name(kMainIcon)) continue;
      group = &r;
    }
  if (!group) return id;
  id.iconGroup = group->name.ToString();
  const Bytes& g = group->data;
  if (g.size() < kIconHeaderSize || ReadLE16(&g[2]) != kIconType)
    throw FormatError("the icon group " + id.iconGroup + " is not an icon group");
  const std::uint32_t count = ReadLE16(&g[4]);
  if (kIconHeaderSize + std::uint64_t{count} * kIconGroupEntrySize > g.size())
    throw FormatError("the icon group " + id.iconGroup + " names " + std::to_string(count) +
                      " images but is " + std::to_string(g.size()) + " bytes long");
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* e = &g[kIconHeaderSize + i * kIconGroupEntrySize];
    const std::uint16_t number = ReadLE16(e + 12);
    const auto image = std::find_if(resources.begin(), resources.end(), [&](const Resource& r) {
      return isType(r, kRtIcon) && r.name == ResourceKey::Id(number);
    });
    if (image == resources.end())
      throw FormatError("the icon group " + id.iconGroup + " names icon " + std::to_string(number) +
                        ", which is missing");
    IconSummary s;
    s.width = e[0] ? e[0] : 256;
    s.height = e[1] ? e[1] : 256;
    s.bitCount = ReadLE16(e + 6);
    s.size = static_cast<std::uint32_t>(image->data.size());
    s.png = image->data.size() >= sizeof kPngSignature &&
            std::memcmp(image->data.data(), kPngSignature, sizeof kPngSignature) == 0;
    id.icons.push_back(s);
  }
  return id;
}

}  // namespace authoring
