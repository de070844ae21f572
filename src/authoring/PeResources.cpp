#include "PeResources.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include "core/Struct.h"

namespace authoring {

namespace {

using namespace pe;

std::string Hex(std::uint64_t v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  do {
    s.insert(s.begin(), digits[v & 15]);
    v >>= 4;
  } while (v);
  return "0x" + s;
}

using core::ReadLE16;
using core::ReadLE32;
using core::WriteLE16;
using core::WriteLE32;

bool PowerOfTwo(std::uint32_t v) { return v && !(v & (v - 1)); }
std::uint64_t AlignUp(std::uint64_t v, std::uint32_t a) { return (v + a - 1) / a * a; }

// Names sort as the system looks them up: by their upper-case form.
std::u16string Upper(const std::u16string& s) {
  std::u16string u = s;
  for (auto& c : u)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return u;
}
bool KeyLess(const ResourceKey& a, const ResourceKey& b) {
  const bool an = !a.text.empty(), bn = !b.text.empty();
  if (an != bn) return an;  // names first
  if (an) return Upper(a.text) < Upper(b.text);
  return a.id < b.id;
}

// The resource section as a bounded view: every read checks its span.
class SectionView {
 public:
  SectionView(const std::uint8_t* base, std::uint32_t size) : base_(base), size_(size) {}
  const std::uint8_t* At(std::uint64_t offset, std::uint64_t length, const std::string& what) const {
    if (offset > size_ || length > size_ - offset)
      throw FormatError(what + " (" + Hex(offset) + ", " + std::to_string(length) +
                        " bytes) lies outside the resource section of " + std::to_string(size_) +
                        " bytes");
    return base_ + offset;
  }

 private:
  const std::uint8_t* base_;
  std::uint32_t size_;
};

class TreeReader {
 public:
  TreeReader(const SectionView& view, std::uint32_t sectionRva, std::uint32_t sectionSize)
      : view_(view), rva_(sectionRva), size_(sectionSize) {}

  void Directory(std::uint32_t offset, int depth, Resource& path) {
    const std::uint8_t* d = view_.At(offset, kDirectoryHeaderSize, "a resource directory");
    const std::uint32_t count = static_cast<std::uint32_t>(ReadLE16(d + 12)) + ReadLE16(d + 14);
    const std::uint8_t* entries =
        view_.At(offset + kDirectoryHeaderSize, std::uint64_t{count} * kDirectoryEntrySize,
                 "the entries of a resource directory");
    visited_ += count;
    if (visited_ > kTreeDepth * kMaxResources)
      throw FormatError("the resource tree has more than " + std::to_string(kTreeDepth * kMaxResources) +
                        " entries (are its directories shared?)");
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t key = ReadLE32(entries + i * kDirectoryEntrySize);
      const std::uint32_t target = ReadLE32(entries + i * kDirectoryEntrySize + 4);
      ResourceKey k;
      if (key & kHighBit) {
        if (depth == kTreeDepth - 1) throw FormatError("a resource language is a name, not a number");
        const std::uint32_t at = key & ~kHighBit;
        const std::uint16_t length = ReadLE16(view_.At(at, 2, "a resource name"));
        if (length == 0) throw FormatError("a resource name is empty");
        // Each entry reads its name anew; a long name named by every entry
        // would make a small section cost minutes.
        nameBytes_ += 2 + 2 * std::uint64_t{length};
        if (nameBytes_ > size_)
          throw FormatError("the resource names add up to more than their section holds (" +
                            std::to_string(size_) + " bytes): are they shared?");
        const std::uint8_t* chars = view_.At(at + 2, std::uint64_t{length} * 2, "a resource name");
        for (std::uint16_t c = 0; c < length; ++c) k.text.push_back(static_cast<char16_t>(ReadLE16(chars + 2 * c)));
      } else {
        if (key > 0xFFFF) throw FormatError("a resource number " + Hex(key) + " is out of range");
        k.id = static_cast<std::uint16_t>(key);
      }
      const bool subdirectory = target & kHighBit;
      if (subdirectory != (depth < kTreeDepth - 1))
        throw FormatError(depth < kTreeDepth - 1
                              ? "the resource tree ends before its third level"
                              : "the resource tree goes deeper than three levels");
      if (depth == 0) path.type = k;
      else if (depth == 1) path.name = k;
      else path.language = k.id;
      if (subdirectory)
        Directory(target & ~kHighBit, depth + 1, path);
      else
        Data(target, path);
    }
  }

  std::vector<Resource> out;

 private:
  void Data(std::uint32_t offset, const Resource& path) {
    if (out.size() >= kMaxResources)
      throw FormatError("the resource tree names more than " + std::to_string(kMaxResources) +
                        " resources");
    const std::string what = "resource " + path.type.ToString() + "/" + path.name.ToString();
    const std::uint8_t* e = view_.At(offset, kDataEntrySize, "the data entry of " + what);
    const std::uint32_t rva = ReadLE32(e), size = ReadLE32(e + 4);
    if (rva < rva_ || rva - rva_ > size_ || size > size_ - (rva - rva_))
      throw FormatError("the data of " + what + " (RVA " + Hex(rva) + ", " + std::to_string(size) +
                        " bytes) lie outside the resource section");
    // Sound data lie side by side in the section; data named over and over
    // would make a small section claim gigabytes. Each resource keeps its
    // own copy of its type's and its name's text, so they count too.
    dataBytes_ += size + 2 * (std::uint64_t{path.type.text.size()} + path.name.text.size());
    if (dataBytes_ > size_)
      throw FormatError("the resources' names and data add up to more than their section holds (" +
                        std::to_string(size_) + " bytes)");
    Resource r = path;
    r.codePage = ReadLE32(e + 8);
    const std::uint8_t* p = view_.At(rva - rva_, size, "the data of " + what);
    r.data.assign(p, p + size);
    out.push_back(std::move(r));
  }

  const SectionView& view_;
  std::size_t visited_ = 0;
  std::uint64_t dataBytes_ = 0;
  std::uint64_t nameBytes_ = 0;
  std::uint32_t rva_;
  std::uint32_t size_;
};

}  // namespace

ResourceKey ResourceKey::Name(const char* ascii) {
  ResourceKey k;
  for (; *ascii; ++ascii) k.text.push_back(static_cast<char16_t>(*ascii));
  return k;
}

std::string ResourceKey::ToString() const {
  if (text.empty()) return std::to_string(id);
  std::string s;
  for (const char16_t c : text) s.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
  return s;
}

bool LooksLikePe(const std::uint8_t* data, std::size_t size) {
  if (size < kPeOffsetField + 4 || data[0] != 'M' || data[1] != 'Z') return false;
  const std::uint32_t at = ReadLE32(data + kPeOffsetField);
  return at <= size - 4 && std::memcmp(data + at, "PE\0\0", 4) == 0;
}

PeHeaders ReadPeHeaders(const std::uint8_t* data, std::size_t size) {
  if (size < kPeOffsetField + 4 || data[0] != 'M' || data[1] != 'Z')
    throw FormatError("it does not begin with an 'MZ' header: not an executable");
  const std::uint64_t peAt = ReadLE32(data + kPeOffsetField);
  if (peAt + 4 + kFileHeaderSize > size)
    throw FormatError("its PE header offset " + Hex(peAt) + " lies past its end");
  if (std::memcmp(data + peAt, "PE\0\0", 4) != 0)
    throw FormatError("it has no PE signature at offset " + Hex(peAt));
  const std::uint8_t* file = data + peAt + 4;
  const std::uint32_t sectionCount = ReadLE16(file + 2);
  const std::uint32_t optSize = ReadLE16(file + 16);
  PeHeaders h;
  h.optionalHeader = static_cast<std::uint32_t>(peAt + 4 + kFileHeaderSize);
  if (optSize < 2 || h.optionalHeader + std::uint64_t{optSize} > size)
    throw FormatError("its optional header (" + std::to_string(optSize) + " bytes) does not fit");
  const std::uint8_t* opt = data + h.optionalHeader;
  const std::uint16_t magic = ReadLE16(opt);
  if (magic != kMagicPe32 && magic != kMagicPe32Plus)
    throw FormatError("its optional header's magic " + Hex(magic) + " is neither PE32 nor PE32+");
  h.pe32Plus = magic == kMagicPe32Plus;
  const std::uint32_t countAt = h.pe32Plus ? kOptDirectoryCount64 : kOptDirectoryCount32;
  if (optSize < countAt + 4)
    throw FormatError("its optional header (" + std::to_string(optSize) +
                      " bytes) is too short for its own fields");
  h.sectionAlignment = ReadLE32(opt + kOptSectionAlignment);
  h.fileAlignment = ReadLE32(opt + kOptFileAlignment);
  h.sizeOfHeaders = ReadLE32(opt + kOptSizeOfHeaders);
  if (!PowerOfTwo(h.fileAlignment) || !PowerOfTwo(h.sectionAlignment) ||
      h.fileAlignment > 0x10000 || h.sectionAlignment < h.fileAlignment)
    throw FormatError("its alignments (file " + Hex(h.fileAlignment) + ", sections " +
                      Hex(h.sectionAlignment) + ") are not powers of two with sections >= file");
  h.directoryCount = std::min<std::uint32_t>(ReadLE32(opt + countAt), 16);
  h.directories = h.optionalHeader + countAt + 4;
  if (countAt + 4 + std::uint64_t{h.directoryCount} * 8 > optSize)
    throw FormatError("its " + std::to_string(h.directoryCount) +
                      " data directories do not fit in its optional header");
  h.sectionTable = h.optionalHeader + optSize;
  if (h.sectionTable + std::uint64_t{sectionCount} * kSectionHeaderSize > size)
    throw FormatError("its table of " + std::to_string(sectionCount) + " sections runs past its end");
  h.imageEnd = h.sizeOfHeaders;
  for (std::uint32_t i = 0; i < sectionCount; ++i) {
    const std::uint8_t* s = data + h.sectionTable + i * kSectionHeaderSize;
    PeSection section;
    section.name.assign(reinterpret_cast<const char*>(s), strnlen(reinterpret_cast<const char*>(s), 8));
    section.virtualSize = ReadLE32(s + 8);
    section.virtualAddress = ReadLE32(s + 12);
    section.rawSize = ReadLE32(s + 16);
    section.rawPointer = ReadLE32(s + 20);
    section.characteristics = ReadLE32(s + 36);
    if (section.rawSize)
      h.imageEnd = std::max<std::uint64_t>(h.imageEnd, std::uint64_t{section.rawPointer} + section.rawSize);
    h.sections.push_back(section);
  }
  // The rebuild writes section headers in place and cuts the image at a
  // section's data: the table must lie inside the headers, and no data
  // begin among them.
  if (h.sectionTable + std::uint64_t{sectionCount} * kSectionHeaderSize > h.sizeOfHeaders)
    throw FormatError("its headers (" + std::to_string(h.sizeOfHeaders) +
                      " bytes) do not hold its table of " + std::to_string(sectionCount) +
                      " sections");
  for (const PeSection& s : h.sections)
    if (s.rawSize && s.rawPointer < h.sizeOfHeaders)
      throw FormatError("the data of section '" + s.name + "' begin at offset " +
                        std::to_string(s.rawPointer) + ", inside its headers (" +
                        std::to_string(h.sizeOfHeaders) + " bytes)");
  if (h.directoryCount > kDirResource) {
    h.resourceRva = ReadLE32(data + h.directories + kDirResource * 8);
    h.resourceSize = ReadLE32(data + h.directories + kDirResource * 8 + 4);
  }
  if (h.resourceRva) {
    for (std::size_t i = 0; i < h.sections.size(); ++i) {
      const PeSection& s = h.sections[i];
      if (h.resourceRva >= s.virtualAddress &&
          h.resourceRva - s.virtualAddress < std::max(s.virtualSize, s.rawSize))
        h.resourceSection = static_cast<int>(i);
    }
    if (h.resourceSection < 0)
      throw FormatError("its resource directory (RVA " + Hex(h.resourceRva) +
                        ") lies in no section");
    const PeSection& s = h.sections[static_cast<std::size_t>(h.resourceSection)];
    if (std::uint64_t{h.resourceRva} - s.virtualAddress + h.resourceSize > s.rawSize)
      throw FormatError("its resource directory (RVA " + Hex(h.resourceRva) + ", " +
                        std::to_string(h.resourceSize) + " bytes) runs past the data of section '" +
                        s.name + "'");
  }
  return h;
}

std::vector<Resource> ReadResourceSection(const std::uint8_t* raw, std::size_t available,
                                          const PeHeaders& h) {
  if (h.resourceSection < 0) return {};
  const PeSection& s = h.sections[static_cast<std::size_t>(h.resourceSection)];
  if (available < s.rawSize)
    throw FormatError("the resource section '" + s.name + "' (" + std::to_string(s.rawSize) +
                      " bytes at offset " + std::to_string(s.rawPointer) +
                      ") runs past the end of the file");
  // Offsets count from the resource directory; data stay inside the section.
  const std::uint32_t skip = h.resourceRva - s.virtualAddress;
  const std::uint32_t size = s.rawSize - skip;
  SectionView view(raw + skip, size);
  TreeReader reader(view, h.resourceRva, size);
  Resource path;
  reader.Directory(0, 0, path);
  return std::move(reader.out);
}

std::vector<Resource> ReadResources(const Bytes& image, const PeHeaders& h) {
  if (h.resourceSection < 0) return {};
  const PeSection& s = h.sections[static_cast<std::size_t>(h.resourceSection)];
  const std::size_t available = s.rawPointer < image.size() ? image.size() - s.rawPointer : 0;
  return ReadResourceSection(image.data() + std::min<std::size_t>(s.rawPointer, image.size()),
                             available, h);
}

Bytes BuildResourceSection(const std::vector<Resource>& resources, std::uint32_t rva) {
  // The tree, each level sorted.
  struct Name {
    ResourceKey key;
    std::vector<const Resource*> languages;
  };
  struct Type {
    ResourceKey key;
    std::vector<Name> names;
  };
  std::vector<const Resource*> sorted;
  for (const auto& r : resources) sorted.push_back(&r);
  std::stable_sort(sorted.begin(), sorted.end(), [](const Resource* a, const Resource* b) {
    if (KeyLess(a->type, b->type)) return true;
    if (KeyLess(b->type, a->type)) return false;
    if (KeyLess(a->name, b->name)) return true;
    if (KeyLess(b->name, a->name)) return false;
    return a->language < b->language;
  });
  std::vector<Type> types;
  for (const Resource* r : sorted) {
    if (types.empty() || !(types.back().key == r->type)) types.push_back({r->type, {}});
    auto& names = types.back().names;
    if (names.empty() || !(names.back().key == r->name)) names.push_back({r->name, {}});
    auto& langs = names.back().languages;
    if (!langs.empty() && langs.back()->language == r->language)
      throw FormatError("two resources " + r->type.ToString() + "/" + r->name.ToString() +
                        " in language " + std::to_string(r->language));
    langs.push_back(r);
  }
  // A directory counts its entries in 16 bits: more would wrap, and the
  // tree would lose entries without a word.
  auto fits = [](std::size_t count, const std::string& what) {
    if (count > kMaxDirectoryEntries)
      throw FormatError(what + " would hold " + std::to_string(count) +
                        " entries; a resource directory holds at most " +
                        std::to_string(kMaxDirectoryEntries));
  };
  fits(types.size(), "the directory of resource types");
  for (const auto& t : types) {
    fits(t.names.size(), "the directory of type " + t.key.ToString());
    for (const auto& n : t.names)
      fits(n.languages.size(), "the directory of resource " + t.key.ToString() + "/" + n.key.ToString());
  }

  // Sizes: directories, then data entries, names, data.
  auto dirSize = [](std::size_t n) { return kDirectoryHeaderSize + kDirectoryEntrySize * n; };
  std::uint64_t directories = dirSize(types.size());
  for (const auto& t : types) {
    directories += dirSize(t.names.size());
    for (const auto& n : t.names) directories += dirSize(n.languages.size());
  }
  const std::uint64_t entries = directories;
  std::uint64_t strings = entries + std::uint64_t{kDataEntrySize} * sorted.size();
  std::map<std::u16string, std::uint32_t> nameAt;
  std::uint64_t end = strings;
  auto placeName = [&](const ResourceKey& k) {
    if (k.text.empty() || nameAt.count(k.text)) return;
    nameAt[k.text] = static_cast<std::uint32_t>(end);
    end += 2 + 2 * k.text.size();
  };
  for (const auto& t : types) {
    placeName(t.key);
    for (const auto& n : t.names) placeName(n.key);
  }
  std::vector<std::uint32_t> dataAt;
  for (const Resource* r : sorted) {
    end = AlignUp(end, kDataAlignment);
    dataAt.push_back(static_cast<std::uint32_t>(end));
    end += r->data.size();
    if (end > 0x7FFFFFFF) throw FormatError("the resources take more than 2 GiB");
  }
  Bytes out(static_cast<std::size_t>(AlignUp(end, kDataAlignment)), 0);

  // Written in the same order as sized.
  std::uint32_t nextDir = 0;
  std::uint32_t nextEntry = static_cast<std::uint32_t>(entries);
  std::size_t leaf = 0;
  auto entryKey = [&](const ResourceKey& k) -> std::uint32_t {
    return k.text.empty() ? k.id : (kHighBit | nameAt[k.text]);
  };
  auto header = [&](std::uint32_t at, const auto& items, auto keyOf) {
    std::uint16_t named = 0;
    for (const auto& i : items) named += !keyOf(i).text.empty();
    WriteLE16(&out[at + 12], named);
    WriteLE16(&out[at + 14], static_cast<std::uint32_t>(items.size() - named));
  };
  const std::uint32_t root = nextDir;
  nextDir += static_cast<std::uint32_t>(dirSize(types.size()));
  header(root, types, [](const Type& t) -> const ResourceKey& { return t.key; });
  std::vector<std::uint32_t> typeDirs;
  for (std::size_t i = 0; i < types.size(); ++i) {
    typeDirs.push_back(nextDir);
    WriteLE32(&out[root + kDirectoryHeaderSize + i * kDirectoryEntrySize], entryKey(types[i].key));
    WriteLE32(&out[root + kDirectoryHeaderSize + i * kDirectoryEntrySize + 4], kHighBit | nextDir);
    nextDir += static_cast<std::uint32_t>(dirSize(types[i].names.size()));
  }
  for (std::size_t i = 0; i < types.size(); ++i) {
    const auto& names = types[i].names;
    header(typeDirs[i], names, [](const Name& n) -> const ResourceKey& { return n.key; });
    for (std::size_t j = 0; j < names.size(); ++j) {
      const std::uint32_t e = typeDirs[i] + kDirectoryHeaderSize + static_cast<std::uint32_t>(j) * kDirectoryEntrySize;
      WriteLE32(&out[e], entryKey(names[j].key));
      WriteLE32(&out[e + 4], kHighBit | nextDir);
      const std::uint32_t nameDir = nextDir;
      const auto& langs = names[j].languages;
      WriteLE16(&out[nameDir + 14], static_cast<std::uint32_t>(langs.size()));
      nextDir += static_cast<std::uint32_t>(dirSize(langs.size()));
      for (std::size_t k = 0; k < langs.size(); ++k) {
        const std::uint32_t le = nameDir + kDirectoryHeaderSize + static_cast<std::uint32_t>(k) * kDirectoryEntrySize;
        WriteLE32(&out[le], langs[k]->language);
        WriteLE32(&out[le + 4], nextEntry);
        WriteLE32(&out[nextEntry], rva + dataAt[leaf]);
        WriteLE32(&out[nextEntry + 4], static_cast<std::uint32_t>(langs[k]->data.size()));
        WriteLE32(&out[nextEntry + 8], langs[k]->codePage);
        if (!langs[k]->data.empty())
          std::memcpy(&out[dataAt[leaf]], langs[k]->data.data(), langs[k]->data.size());
        nextEntry += kDataEntrySize;
        ++leaf;
      }
    }
  }
  for (const auto& [text, at] : nameAt) {
    WriteLE16(&out[at], static_cast<std::uint32_t>(text.size()));
    for (std::size_t c = 0; c < text.size(); ++c) WriteLE16(&out[at + 2 + 2 * c], text[c]);
  }
  return out;
}

Bytes ReplaceResources(const Bytes& image, const std::vector<Resource>& resources) {
  const PeHeaders h = ReadPeHeaders(image.data(), image.size());
  if (h.imageEnd < image.size())
    throw FormatError(std::to_string(image.size() - h.imageEnd) +
                      " bytes follow its last section (a signature, or appended data)");
  if (h.imageEnd > image.size())
    throw FormatError("its sections run " + std::to_string(h.imageEnd - image.size()) +
                      " bytes past its end");
  if (h.directoryCount <= kDirResource)
    throw FormatError("it has no data directory for resources");
  if (h.directoryCount > kDirSecurity && ReadLE32(image.data() + h.directories + kDirSecurity * 8 + 4))
    throw FormatError("it is signed: a signature would no longer match");
  for (std::size_t i = 1; i < h.sections.size(); ++i)
    if (h.sections[i].virtualAddress <= h.sections[i - 1].virtualAddress ||
        (h.sections[i].rawSize && h.sections[i].rawPointer < h.sections[i - 1].rawPointer))
      throw FormatError("its sections are not in ascending order");

  // The sections that stay where they are, and the relocation section that
  // may follow the resource section (its blocks name pages of other sections
  // only, so it can move).
  std::size_t keep = h.sections.size();
  int moved = -1;
  if (h.resourceSection >= 0) {
    const PeSection& r = h.sections[static_cast<std::size_t>(h.resourceSection)];
    if (h.resourceRva != r.virtualAddress)
      throw FormatError("its resource directory does not begin its section '" + r.name + "'");
    keep = static_cast<std::size_t>(h.resourceSection);
    const std::size_t after = h.sections.size() - keep - 1;
    if (after > 0) {
      const PeSection& next = h.sections[keep + 1];
      const std::uint32_t relocRva =
          h.directoryCount > kDirBaseReloc ? ReadLE32(image.data() + h.directories + kDirBaseReloc * 8) : 0;
      if (after > 1 || relocRva < next.virtualAddress ||
          relocRva - next.virtualAddress >= std::max(next.virtualSize, next.rawSize))
        throw FormatError("its resource section is followed by section '" + next.name +
                          "', which cannot move");
      moved = static_cast<int>(keep + 1);
    }
  } else if (h.sectionTable + (h.sections.size() + 1) * std::uint64_t{kSectionHeaderSize} > h.sizeOfHeaders ||
             std::any_of(h.sections.begin(), h.sections.end(), [&](const PeSection& s) {
               return s.rawSize && s.rawPointer < h.sectionTable + (h.sections.size() + 1) * kSectionHeaderSize;
             })) {
    throw FormatError("it has no resource section and no room in its headers for one");
  }

  if (h.sections.empty()) throw FormatError("it has no sections");
  std::uint64_t va, raw;
  if (h.resourceSection >= 0) {
    va = h.sections[keep].virtualAddress;
    raw = h.sections[keep].rawPointer;
  } else {
    const PeSection& last = h.sections.back();
    va = AlignUp(std::uint64_t{last.virtualAddress} + std::max(last.virtualSize, last.rawSize), h.sectionAlignment);
    raw = AlignUp(h.imageEnd, h.fileAlignment);
  }
  // Every section header written below lies in front of the cut, even for a
  // resource section without raw data, whose pointer nothing else checks.
  const std::uint64_t headersWritten =
      h.sectionTable + (h.sections.size() + (h.resourceSection < 0)) * std::uint64_t{kSectionHeaderSize};
  if (raw < headersWritten)
    throw FormatError("its resource section's data (offset " + std::to_string(raw) +
                      ") begin inside its section table");
  Bytes out(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(raw, image.size())));
  out.resize(static_cast<std::size_t>(raw), 0);

  auto sectionHeader = [&](std::size_t slot) { return &out[h.sectionTable + slot * kSectionHeaderSize]; };
  std::size_t slot = keep;
  if (moved >= 0) {
    const PeSection& m = h.sections[static_cast<std::size_t>(moved)];
    std::memcpy(sectionHeader(slot), image.data() + h.sectionTable + moved * kSectionHeaderSize, kSectionHeaderSize);
    WriteLE32(sectionHeader(slot) + 12, static_cast<std::uint32_t>(va));
    WriteLE32(sectionHeader(slot) + 20, static_cast<std::uint32_t>(raw));
    const std::uint32_t relocAt = h.directories + kDirBaseReloc * 8;
    WriteLE32(&out[relocAt], ReadLE32(&out[relocAt]) - m.virtualAddress + static_cast<std::uint32_t>(va));
    if (m.rawSize)
      out.insert(out.end(), image.begin() + m.rawPointer, image.begin() + m.rawPointer + m.rawSize);
    va = AlignUp(va + std::max(m.virtualSize, m.rawSize), h.sectionAlignment);
    raw = AlignUp(raw + m.rawSize, h.fileAlignment);
    out.resize(static_cast<std::size_t>(raw), 0);
    ++slot;
  }
  if (va > 0x7FFFFFFF) throw FormatError("its image would be larger than 2 GiB");
  const Bytes section = BuildResourceSection(resources, static_cast<std::uint32_t>(va));
  const std::uint64_t rawSize = AlignUp(section.size(), h.fileAlignment);
  std::uint8_t* s = sectionHeader(slot);
  if (h.resourceSection >= 0) {
    std::memcpy(s, image.data() + h.sectionTable + keep * kSectionHeaderSize, kSectionHeaderSize);
  } else {
    std::memset(s, 0, kSectionHeaderSize);
    std::memcpy(s, ".rsrc", 5);
    WriteLE16(&out[h.optionalHeader - kFileHeaderSize + 2], static_cast<std::uint32_t>(h.sections.size() + 1));
  }
  // Read-only, whatever the linker made it: nothing writes to resources.
  WriteLE32(s + 36, kResourceSectionFlags);
  WriteLE32(s + 8, static_cast<std::uint32_t>(section.size()));
  WriteLE32(s + 12, static_cast<std::uint32_t>(va));
  WriteLE32(s + 16, static_cast<std::uint32_t>(rawSize));
  WriteLE32(s + 20, static_cast<std::uint32_t>(raw));
  out.insert(out.end(), section.begin(), section.end());
  out.resize(static_cast<std::size_t>(raw + rawSize), 0);

  std::uint8_t* opt = &out[h.optionalHeader];
  const std::uint32_t oldRaw = h.resourceSection >= 0 ? h.sections[keep].rawSize : 0;
  WriteLE32(opt + kOptSizeOfInitializedData,
        ReadLE32(opt + kOptSizeOfInitializedData) - oldRaw + static_cast<std::uint32_t>(rawSize));
  WriteLE32(opt + kOptSizeOfImage, static_cast<std::uint32_t>(AlignUp(va + section.size(), h.sectionAlignment)));
  WriteLE32(&out[h.directories + kDirResource * 8], static_cast<std::uint32_t>(va));
  WriteLE32(&out[h.directories + kDirResource * 8 + 4], static_cast<std::uint32_t>(section.size()));
  WriteLE32(&out[h.ChecksumOffset()], PeChecksum(out, h.ChecksumOffset()));
  return out;
}

std::uint32_t PeChecksum(const Bytes& image, std::uint32_t checksumOffset) {
  PeChecksumSum sum(checksumOffset);
  sum.Add(image.data(), image.size());
  return sum.Finish();
}

void PeChecksumSum::Add(const std::uint8_t* data, std::size_t size) {
  // The field's bytes count as zero: the sum goes around them.
  if (position_ < field_ + 4 && field_ < position_ + size) {
    const std::size_t start = field_ > position_ ? static_cast<std::size_t>(field_ - position_) : 0;
    const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(size, field_ + 4 - position_));
    AddWords(data, start);
    position_ += end - start;
    AddWords(data + end, size - end);
    return;
  }
  AddWords(data, size);
}

void PeChecksumSum::AddWords(const std::uint8_t* data, std::size_t size) {
  if (size && (position_ & 1)) {  // the high byte of a word begun before
    sum_ += std::uint64_t{*data++} << 8;
    --size;
    ++position_;
  }
  std::uint64_t sum = 0;
  std::size_t i = 0;
  for (; i + 1 < size; i += 2) sum += static_cast<std::uint32_t>(data[i] | data[i + 1] << 8);
  if (i < size) sum += data[i++];
  sum_ += sum;
  position_ += i;
}

std::uint32_t PeChecksumSum::Finish() const {
  std::uint64_t sum = sum_;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + position_);
}

std::optional<std::uint32_t> PeChecksumField(const std::uint8_t* data, std::size_t size) {
  if (!LooksLikePe(data, size)) return std::nullopt;
  const std::uint64_t peAt = ReadLE32(data + kPeOffsetField);
  const std::uint64_t optional = peAt + 4 + kFileHeaderSize;
  if (optional > size) return std::nullopt;
  const std::uint32_t optionalSize = ReadLE16(data + peAt + 4 + 16);
  const std::uint64_t field = optional + kOptCheckSum;
  if (optionalSize < kOptCheckSum + 4 || field + 4 > size) return std::nullopt;
  return static_cast<std::uint32_t>(field);
}

}  // namespace authoring
