/*
 * Builds PE images, resource sections and .ico files byte by byte for the resource tests. PeImage
 * puts all headers in the first 0x200 bytes, then .text, an optional .rsrc from
 * authoring::BuildResourceSection and an optional .reloc, each at its own section-aligned RVA.
 * PeImageWithResourceBytes then overwrites the .rsrc raw data, which it finds with ReadPeHeaders.
 * HandSection appends directories, names and data entries to one buffer and returns their offsets,
 * which Point and SharedNameSection link into a tree. IcoFile makes icons from synthetic bitmaps
 * or PNG headers, and StubResources reads one back to build the icon group.
 */
#include "PeFixture.h"

#include <algorithm>
#include <cstring>

namespace fixtures {

namespace {

using authoring::Bytes;

// Little-endian writes over bytes that already exist; the Append forms grow the buffer instead.
void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  Put16(b, at, v);
  Put16(b, at + 2, v >> 16);
}
void Append16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Append32(Bytes& b, std::uint32_t v) {
  Append16(b, v);
  Append16(b, v >> 16);
}
// Big-endian, as PNG lengths and sizes are.
void AppendBig32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

constexpr std::uint32_t kFileAlignment = 0x200, kSectionAlignment = 0x1000;

// A 40-byte header with doubled height for colour and mask rows, a palette of 2^bits entries up to
// 8 bits, then both row sets, each row rounded up to 4 bytes. At size 32 and 4 bits: rows of 16
// and 4 bytes, so 40 + 64 + 20 * 32 = 744 bytes.
Bytes Bitmap(int size, int bits) {
  const auto stride = [&](int b) { return (size * b + 31) / 32 * 4; };
  const int palette = bits <= 8 ? 1 << bits : 0;
  Bytes b;
  Append32(b, 40);
  Append32(b, static_cast<std::uint32_t>(size));
  Append32(b, static_cast<std::uint32_t>(2 * size));
  Append16(b, 1);
  Append16(b, static_cast<std::uint32_t>(bits));
  // Header fields past the bit count stay zero; only the palette and rows are filled with 0x5A.
  b.resize(40, 0);
  b.resize(40 + 4 * palette + static_cast<std::size_t>((stride(bits) + stride(1)) * size), 0x5A);
  return b;
}

Bytes Png(int size) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  AppendBig32(b, 13);
  for (char c : std::string("IHDR")) b.push_back(static_cast<std::uint8_t>(c));
  AppendBig32(b, static_cast<std::uint32_t>(size));
  AppendBig32(b, static_cast<std::uint32_t>(size));
  b.insert(b.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA
  // Four bytes where the IHDR CRC goes, then 300 filler bytes.
  b.resize(b.size() + 4 + 300, 0xA5);  // CRC and filler
  return b;
}

}  // namespace

const char kStubManifest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
    "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>\n"
    "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>\n"
    "</requestedPrivileges></security></trustInfo>\n"
    "</assembly>\n";

Bytes CodeBytes() {
  Bytes b(kFileAlignment);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

// One base-relocation block for the code page: 12 bytes in all, holding an entry of type 3 at
// offset 0x010 and a zero entry.
Bytes RelocationBytes() {
  Bytes b;
  Append32(b, kCodeRva);
  Append32(b, 12);
  Append16(b, 0x3010);
  Append16(b, 0);
  return b;
}

std::vector<authoring::Resource> StubResources() {
  using authoring::ResourceKey;
  const auto icon = IcoFile({{32, 4}, {16, 4}});
  const auto images = authoring::ReadIcoFile(icon);
  // Group header of reserved, type 1 and two entries; each entry adds 14 bytes, ending with its
  // icon resource's ID.
  Bytes group = {0, 0, 1, 0, 2, 0};
  std::vector<authoring::Resource> out;
  for (std::uint16_t i = 0; i < 2; ++i) {
    group.insert(group.end(), {static_cast<std::uint8_t>(images[i].width),
                               static_cast<std::uint8_t>(images[i].height), 16, 0, 1, 0, 4, 0});
    Append32(group, static_cast<std::uint32_t>(images[i].data.size()));
    Append16(group, i + 1u);
    out.push_back({ResourceKey::Id(3), ResourceKey::Id(static_cast<std::uint16_t>(i + 1)), 0x409, 0,
                   images[i].data});
  }
  out.push_back({ResourceKey::Id(14), ResourceKey::Name("MAINICON"), 0x409, 0, group});
  // The manifest is stored without the string's terminating zero.
  out.push_back({ResourceKey::Id(24), ResourceKey::Id(1), 0x409, 0,
                 Bytes(kStubManifest, kStubManifest + sizeof kStubManifest - 1)});
  return out;
}

Bytes PeImage(const PeImageOptions& o) {
  // The PE header sits at 0x80; the data directories begin 96 or 112 bytes into the optional
  // header, and the section table follows it.
  const std::uint32_t peAt = 0x80, optSize = o.pe32Plus ? 240 : 224;
  const std::uint32_t opt = peAt + 24, dirs = opt + (o.pe32Plus ? 112 : 96);
  const std::uint32_t table = opt + optSize;
  // All headers share these 0x200 bytes: three section headers end at 0x1F0 for PE32 and exactly
  // at 0x200 for PE32+, leaving no room for a fourth.
  Bytes b(kFileAlignment, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 0x3C, peAt);
  std::memcpy(&b[peAt], "PE\0\0", 4);
  Put16(b, peAt + 4, o.pe32Plus ? 0x8664 : 0x14C);
  Put16(b, peAt + 20, optSize);
  Put16(b, opt, o.pe32Plus ? 0x20B : 0x10B);
  Put32(b, opt + 32, kSectionAlignment);
  Put32(b, opt + 36, kFileAlignment);
  Put32(b, opt + 60, kFileAlignment);  // SizeOfHeaders
  Put16(b, opt + 68, 2);               // GUI
  Put32(b, opt + (o.pe32Plus ? 108 : 92), 16);

  struct Section {
    const char* name;
    Bytes data;
    std::uint32_t flags;
  };
  std::vector<Section> sections = {{".text", CodeBytes(), 0x60000020}};
  // RVAs advance by section alignment: .text at 0x1000 and .rsrc at 0x2000 with its size rounded
  // up, so 0x1234 bytes of resources put .reloc at 0x4000 and SizeOfImage at 0x5000.
  std::uint32_t rva = kSectionAlignment;
  std::uint32_t rsrcRva = 0;
  std::vector<std::uint32_t> rvas;
  rvas.push_back(rva);
  rva += kSectionAlignment;
  if (o.resourceSection) {
    rsrcRva = rva;
    // The section is built for the RVA it will occupy.
    sections.push_back({".rsrc", authoring::BuildResourceSection(o.resources, rva), 0x40000040});
    rvas.push_back(rva);
    rva += static_cast<std::uint32_t>((sections.back().data.size() + kSectionAlignment - 1) /
                                      kSectionAlignment * kSectionAlignment);
  }
  if (o.relocationsAfter) {
    sections.push_back({".reloc", RelocationBytes(), 0x42000040});
    rvas.push_back(rva);
    Put32(b, dirs + 5 * 8, rva);
    Put32(b, dirs + 5 * 8 + 4, 12);
    rva += kSectionAlignment;
  }
  Put16(b, peAt + 6, static_cast<std::uint32_t>(sections.size()));
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const std::size_t h = table + 40 * i;
    std::memcpy(&b[h], sections[i].name, std::strlen(sections[i].name));
    const auto size = static_cast<std::uint32_t>(sections[i].data.size());
    const std::uint32_t raw = (size + kFileAlignment - 1) / kFileAlignment * kFileAlignment;
    Put32(b, h + 8, size);
    Put32(b, h + 12, rvas[i]);
    Put32(b, h + 16, raw);
    // Raw data is appended in section order, each padded to a multiple of 0x200, so each raw
    // pointer is the file's size before that append.
    Put32(b, h + 20, static_cast<std::uint32_t>(b.size()));
    Put32(b, h + 36, sections[i].flags);
    Bytes data = sections[i].data;
    data.resize(raw, 0);
    b.insert(b.end(), data.begin(), data.end());
  }
  // When .rsrc exists it is always section 1, directly after .text, so its size comes from
  // sections[1].
  if (rsrcRva) {
    Put32(b, dirs + 2 * 8, rsrcRva);
    Put32(b, dirs + 2 * 8 + 4, static_cast<std::uint32_t>(sections[1].data.size()));
  }
  Put32(b, opt + 56, rva);  // SizeOfImage
  return b;
}

std::uint32_t HandSection::Directory(std::uint32_t count, std::uint32_t key) {
  const auto at = static_cast<std::uint32_t>(bytes.size());
  bytes.resize(at + 16 + 8 * count, 0);
  // A named key's count goes in the named-entries field at +12, and a number's count in the ID
  // field at +14.
  Put16(bytes, at + ((key & 0x80000000u) ? 12 : 14), count);
  for (std::uint32_t e = 0; e < count; ++e) Put32(bytes, at + 16 + 8 * e, key);
  return at;
}

void HandSection::Point(std::uint32_t directory, std::uint32_t target) {
  // Both count fields are read and added, since Directory fills only one of them.
  const std::uint32_t count = bytes[directory + 12] + bytes[directory + 14] +
                              256u * (bytes[directory + 13] + bytes[directory + 15]);
  for (std::uint32_t e = 0; e < count; ++e) Put32(bytes, directory + 16 + 8 * e + 4, target);
}

std::uint32_t HandSection::Name(std::uint32_t length) {
  const auto at = static_cast<std::uint32_t>(bytes.size());
  Append16(bytes, length);
  for (std::uint32_t c = 0; c < length; ++c) Append16(bytes, 'x');
  // The high bit marks the key as a name's offset.
  return 0x80000000u | at;
}

// Sixteen bytes: the RVA first, then the size and the rest left zero.
std::uint32_t HandSection::EmptyData(std::uint32_t rva) {
  const auto at = static_cast<std::uint32_t>(bytes.size());
  Append32(bytes, rva);
  bytes.resize(at + 16, 0);
  return at;
}

Bytes SharedNameSection(std::uint32_t nameLength, std::uint32_t count, std::uint32_t rva) {
  HandSection s;
  // The root is made with key 0 and gets the name's key last, once Name has appended the name
  // behind the other structures.
  const std::uint32_t root = s.Directory(1, 0);
  const std::uint32_t names = s.Directory(count, 1);
  const std::uint32_t languages = s.Directory(1, 0x409);
  s.Point(root, 0x80000000u | names);
  // All `count` entries point at the one languages directory, which points at one empty data
  // entry; the high bit marks a subdirectory target.
  s.Point(names, 0x80000000u | languages);
  s.Point(languages, s.EmptyData(rva));
  Put32(s.bytes, root + 16, s.Name(nameLength));
  return s.bytes;
}

Bytes PeImageWithResourceBytes(const Bytes& section) {
  PeImageOptions o;
  // A resource of as many zero bytes as `section` makes the built resource section large enough to
  // take `section` in place.
  o.resources = {{authoring::ResourceKey::Id(10), authoring::ResourceKey::Id(1), 0x409, 0,
                  Bytes(section.size(), 0)}};
  Bytes image = PeImage(o);
  const auto h = authoring::ReadPeHeaders(image.data(), image.size());
  std::copy(section.begin(), section.end(), image.begin() + h.sections[1].rawPointer);
  return image;
}

Bytes IcoFile(const std::vector<IcoImage>& images) {
  Bytes b = {0, 0, 1, 0};
  Append16(b, static_cast<std::uint32_t>(images.size()));
  std::vector<Bytes> data;
  for (const auto& i : images) data.push_back(i.png ? Png(i.size) : Bitmap(i.size, i.bits));
  // Image data starts after the 6-byte header and 16 bytes per entry: two images begin at 38, and
  // if the first is a 744-byte bitmap, the second begins at 782.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    // Width and height take one byte each, so 256 is stored as 0; the colour count is 16 only for
    // 4-bit images.
    b.push_back(static_cast<std::uint8_t>(images[i].size & 0xFF));
    b.push_back(static_cast<std::uint8_t>(images[i].size & 0xFF));
    b.push_back(images[i].bits == 4 ? 16 : 0);
    b.push_back(0);
    Append16(b, 1);
    Append16(b, static_cast<std::uint32_t>(images[i].bits));
    Append32(b, static_cast<std::uint32_t>(data[i].size()));
    Append32(b, offset);
    offset += static_cast<std::uint32_t>(data[i].size());
  }
  for (const auto& d : data) b.insert(b.end(), d.begin(), d.end());
  return b;
}

}  // namespace fixtures
