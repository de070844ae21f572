#include "PeResources.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "core/Struct.h"

namespace authoring {

namespace {

using namespace pe;

using core::ReadLE16;
using core::ReadLE32;
using core::WriteLE16;
using core::WriteLE32;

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
  const std::uint8_t* At(std::uint64_t offset, std::uint64_t length,
                         const std::string& what) const {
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
    const std::uint32_t count = static_cast<std::uint32_t>(ReadLE16(d + kDirectoryNamedCount)) +
                                ReadLE16(d + kDirectoryIdCount);
    const std::uint8_t* entries =
        view_.At(offset + kDirectoryHeaderSize, std::uint64_t{count} * kDirectoryEntrySize,
                 "the entries of a resource directory");
    visited_ += count;
    if (visited_ > kTreeDepth * kMaxResources)
      throw FormatError("the resource tree has more than " +
                        std::to_string(kTreeDepth * kMaxResources) +
                        " entries (are its directories shared?)");
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t key = ReadLE32(entries + i * kDirectoryEntrySize + kEntryKey);
      const std::uint32_t target = ReadLE32(entries + i * kDirectoryEntrySize + kEntryTarget);
      ResourceKey k;
      if (key & kHighBit) {
        if (depth == kTreeDepth - 1)
          throw FormatError("a resource language is a name, not a number");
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
        for (std::uint16_t c = 0; c < length; ++c)
          k.text.push_back(static_cast<char16_t>(ReadLE16(chars + 2 * c)));
      } else {
        if (key > 0xFFFF) throw FormatError("a resource number " + Hex(key) + " is out of range");
        k.id = static_cast<std::uint16_t>(key);
      }
      const bool subdirectory = target & kHighBit;
      if (subdirectory != (depth < kTreeDepth - 1))
        throw FormatError(depth < kTreeDepth - 1
                              ? "the resource tree ends before its third level"
                              : "the resource tree goes deeper than three levels");
      if (depth == 0)
        path.type = k;
      else if (depth == 1)
        path.name = k;
      else
        path.language = k.id;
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
    const std::uint32_t rva = ReadLE32(e + kDataEntryRva), size = ReadLE32(e + kDataEntrySizeField);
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
    r.codePage = ReadLE32(e + kDataEntryCodePage);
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

// The tree being written: a directory's entries in order, each a
// subdirectory or, on the last level, a resource.
struct Node {
  ResourceKey key;  // its entry's key in the parent
  std::vector<Node> entries;
  const Resource* resource = nullptr;  // a leaf's
  std::uint32_t at = 0;                // a directory's offset in the section
};

Node& EntryFor(Node& dir, const ResourceKey& key) {
  if (dir.entries.empty() || !(dir.entries.back().key == key))
    dir.entries.push_back({key, {}, nullptr, 0});
  return dir.entries.back();
}

// Each level sorted as the system looks entries up; `sorted` keeps the
// resources in the tree's order, the order their data take.
Node BuildTree(const std::vector<Resource>& resources, std::vector<const Resource*>& sorted) {
  for (const auto& r : resources) sorted.push_back(&r);
  std::stable_sort(sorted.begin(), sorted.end(), [](const Resource* a, const Resource* b) {
    if (KeyLess(a->type, b->type)) return true;
    if (KeyLess(b->type, a->type)) return false;
    if (KeyLess(a->name, b->name)) return true;
    if (KeyLess(b->name, a->name)) return false;
    return a->language < b->language;
  });
  Node root;
  for (const Resource* r : sorted) {
    Node& languages = EntryFor(EntryFor(root, r->type), r->name);
    if (!languages.entries.empty() && languages.entries.back().resource->language == r->language)
      throw FormatError("two resources " + r->type.ToString() + "/" + r->name.ToString() +
                        " in language " + std::to_string(r->language));
    languages.entries.push_back({ResourceKey::Id(r->language), {}, r, 0});
  }
  return root;
}

// A directory counts its entries in 16 bits: more would wrap, and the tree
// would lose entries without a word.
void CheckCounts(const Node& dir, int depth, const std::string& path) {
  if (dir.entries.size() > kMaxDirectoryEntries)
    throw FormatError((depth == 0   ? std::string("the directory of resource types")
                       : depth == 1 ? "the directory of type " + path
                                    : "the directory of resource " + path) +
                      " would hold " + std::to_string(dir.entries.size()) +
                      " entries; a resource directory holds at most " +
                      std::to_string(kMaxDirectoryEntries));
  for (const Node& e : dir.entries)
    if (!e.resource)
      CheckCounts(e, depth + 1, depth == 0 ? e.key.ToString() : path + "/" + e.key.ToString());
}

std::uint32_t DirectorySize(const Node& dir) {
  return kDirectoryHeaderSize +
         kDirectoryEntrySize * static_cast<std::uint32_t>(dir.entries.size());
}

// The directories of each level, in order: they are laid out level by level.
void CollectLevels(Node& dir, std::size_t depth, std::vector<std::vector<Node*>>& levels) {
  if (levels.size() <= depth) levels.resize(depth + 1);
  levels[depth].push_back(&dir);
  for (Node& e : dir.entries)
    if (!e.resource) CollectLevels(e, depth + 1, levels);
}

// Names in the order the tree meets them, each text once.
void PlaceNames(const Node& dir, std::map<std::u16string, std::uint32_t>& nameAt,
                std::uint64_t& end) {
  for (const Node& e : dir.entries) {
    if (!e.key.text.empty() && !nameAt.count(e.key.text)) {
      nameAt[e.key.text] = static_cast<std::uint32_t>(end);
      end += 2 + 2 * e.key.text.size();
    }
    if (!e.resource) PlaceNames(e, nameAt, end);
  }
}

// Writes the directories and data entries, and copies the data, as laid out.
class TreeWriter {
 public:
  TreeWriter(Bytes& out, const std::map<std::u16string, std::uint32_t>& nameAt,
             const std::vector<std::uint32_t>& dataAt, std::uint32_t entries, std::uint32_t rva)
      : out_(out), nameAt_(nameAt), dataAt_(dataAt), nextEntry_(entries), rva_(rva) {}

  void Directory(const Node& dir) {
    std::uint16_t named = 0;
    for (const Node& e : dir.entries) named += !e.key.text.empty();
    WriteLE16(&out_[dir.at + kDirectoryNamedCount], named);
    WriteLE16(&out_[dir.at + kDirectoryIdCount],
              static_cast<std::uint32_t>(dir.entries.size() - named));
    for (std::size_t i = 0; i < dir.entries.size(); ++i) {
      const Node& e = dir.entries[i];
      const std::uint32_t at =
          dir.at + kDirectoryHeaderSize + static_cast<std::uint32_t>(i) * kDirectoryEntrySize;
      WriteLE32(&out_[at + kEntryKey],
                e.key.text.empty() ? e.key.id : (kHighBit | nameAt_.at(e.key.text)));
      WriteLE32(&out_[at + kEntryTarget], e.resource ? Data(*e.resource) : kHighBit | e.at);
    }
    for (const Node& e : dir.entries)
      if (!e.resource) Directory(e);
  }

  void Names() {
    for (const auto& [text, at] : nameAt_) {
      WriteLE16(&out_[at], static_cast<std::uint32_t>(text.size()));
      for (std::size_t c = 0; c < text.size(); ++c) WriteLE16(&out_[at + 2 + 2 * c], text[c]);
    }
  }

 private:
  // The data entry of the next resource, in the tree's order.
  std::uint32_t Data(const Resource& r) {
    const std::uint32_t entry = nextEntry_;
    const std::uint32_t at = dataAt_[leaf_++];
    WriteLE32(&out_[entry + kDataEntryRva], rva_ + at);
    WriteLE32(&out_[entry + kDataEntrySizeField], static_cast<std::uint32_t>(r.data.size()));
    WriteLE32(&out_[entry + kDataEntryCodePage], r.codePage);
    if (!r.data.empty()) std::memcpy(&out_[at], r.data.data(), r.data.size());
    nextEntry_ += kDataEntrySize;
    return entry;
  }

  Bytes& out_;
  const std::map<std::u16string, std::uint32_t>& nameAt_;
  const std::vector<std::uint32_t>& dataAt_;
  std::uint32_t nextEntry_;
  std::uint32_t rva_;
  std::size_t leaf_ = 0;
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
  std::vector<const Resource*> sorted;
  Node root = BuildTree(resources, sorted);
  CheckCounts(root, 0, {});

  // Directories level by level, then data entries, names, data.
  std::vector<std::vector<Node*>> levels;
  CollectLevels(root, 0, levels);
  std::uint64_t directories = 0;
  for (const auto& level : levels)
    for (Node* dir : level) {
      dir->at = static_cast<std::uint32_t>(directories);
      directories += DirectorySize(*dir);
    }
  const std::uint64_t entries = directories;
  std::uint64_t end = entries + std::uint64_t{kDataEntrySize} * sorted.size();
  std::map<std::u16string, std::uint32_t> nameAt;
  PlaceNames(root, nameAt, end);
  std::vector<std::uint32_t> dataAt;
  for (const Resource* r : sorted) {
    end = AlignUp(end, kDataAlignment);
    dataAt.push_back(static_cast<std::uint32_t>(end));
    end += r->data.size();
    if (end > 0x7FFFFFFF) throw FormatError("the resources take more than 2 GiB");
  }
  // The reader holds a section to what it makes it copy: each resource's
  // data with its own copies of its type's and name's texts, and a name as
  // often as entries name it. A name shared by several resources is written
  // once, so the section is made as large as those counts.
  std::uint64_t counted = 0;
  for (const Resource* r : sorted)
    counted += r->data.size() + 4 + 2 * (std::uint64_t{r->type.text.size()} + r->name.text.size());
  end = std::max(end, counted);
  if (end > 0x7FFFFFFF) throw FormatError("the resources take more than 2 GiB");
  Bytes out(static_cast<std::size_t>(AlignUp(end, kDataAlignment)), 0);

  TreeWriter writer(out, nameAt, dataAt, static_cast<std::uint32_t>(entries), rva);
  writer.Directory(root);
  writer.Names();
  return out;
}

}  // namespace authoring
