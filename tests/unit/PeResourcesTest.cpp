// The resource section rebuilt in a copy of an image, the icon file reader,
// the version resource and the manifest's level, and every refusal of bytes
// that do not hold together.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "authoring/Identity.h"
#include "authoring/InstallerWriter.h"
#include "support/PeFixture.h"

namespace {

using authoring::Bytes;
using authoring::FormatError;
using authoring::Resource;
using authoring::ResourceKey;

// Reads a little-endian 32-bit value at `at`, for example bytes 78 56 34 12 give 0x12345678. The
// top byte is shifted only after its cast to uint32, so a byte of 0x80 or more never reaches the
// sign bit of an int. There is no bounds check, so `at + 3` must lie inside `b`.
std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) |
         static_cast<std::uint32_t>(b[at + 3]) << 24;
}
// Writes `v` over four existing bytes at `at`, lowest byte first, so 0x12345678 becomes 78 56 34
// 12. The vector never grows, so `at + 3` must already be inside it.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The message of the FormatError that `f` throws, or "" when it throws none.
std::string Refusal(const std::function<void()>& f) {
  // Only FormatError is turned into a message. Any other exception leaves this helper and fails
  // the test that called it.
  try {
    f();
  } catch (const FormatError& e) {
    return e.what();
  }
  return "";
}

// Adds each KEY=VALUE item in order. Add throws FormatError on an item it refuses, so a bad item
// here ends the test instead of being dropped.
authoring::VersionInfo Version(std::initializer_list<const char*> items) {
  authoring::VersionInfo v;
  for (const char* i : items) v.Add(i);
  return v;
}

// Each case builds a fixture image, applies an identity to it, and then checks the rebuilt layout,
// the checksum, the untouched sections and what the resources read back as.
TEST(PeResources, RebuildsTheSectionLastWithEverySizeAndTheChecksum) {
  struct Case {
    const char* name;
    fixtures::PeImageOptions image;
    authoring::IdentityRequest request;
    const char* level;               // the level read back
    std::vector<std::string> icons;  // "WxH/bits" read back, png marked "p"
    // The count ReadResources returns: one per icon image, one for the group, plus the manifest
    // and version when present. For example, 40 images, a group and the stub's manifest give 42.
    std::size_t resources;
  };
  fixtures::PeImageOptions stub;
  stub.resources = fixtures::StubResources();
  // Same stub resources, but with a PE32+ optional header, so the offsets of SizeOfImage and the
  // checksum are checked in both header forms.
  fixtures::PeImageOptions stub64 = stub;
  stub64.pe32Plus = true;
  // No resource section and no relocations after it. A rebuild must add a resource section from
  // nothing.
  fixtures::PeImageOptions bare;
  bare.resourceSection = false;
  bare.relocationsAfter = false;
  // No resource section, with relocationsAfter left at its default, so the relocation block is the
  // section the new resources must be placed around.
  fixtures::PeImageOptions bareWithRelocations;
  bareWithRelocations.resourceSection = false;
  // Writes an ICO file from (size, bits[, png]) triples and parses it back, so each request
  // carries images exactly as the reader produces them.
  auto icon = [](std::vector<fixtures::IcoImage> images) {
    return authoring::ReadIcoFile(fixtures::IcoFile(images));
  };
  // Forty square 32-bit images of sizes 1 to 40. The expected strings come in the same order, so
  // the group must keep the file's order of images.
  std::vector<fixtures::IcoImage> many;
  std::vector<std::string> manyRead;
  for (int i = 1; i <= 40; ++i) {
    many.push_back({i, 32});
    manyRead.push_back(std::to_string(i) + "x" + std::to_string(i) + "/32");
  }
  // Asks for every part of an identity. requireAdministrator differs from the stub manifest's
  // asInvoker, so a rewritten level is visible in the read-back.
  authoring::IdentityRequest all;
  all.executionLevel = "requireAdministrator";
  all.icon = icon({{48, 32}, {32, 8}, {16, 4}});
  all.version = Version({"ProductName=Mon Produit", "FileVersion=1.2.3.4"});

  // The IdentityRequest fields go by position: execution level, icon, version. A nullptr level
  // means no manifest is read back; an icon request on a bare image does not create one.
  const Case cases[] = {
      {"no resources: nothing asked", bare, {}, nullptr, {}, 0},
      {"no resources: an icon",
       bare,
       {std::nullopt, icon({{32, 4}}), std::nullopt},
       nullptr,
       {"32x32/4"},
       2},
      {"no resources, relocations last: an icon",
       bareWithRelocations,
       {std::nullopt, icon({{32, 4}}), std::nullopt},
       nullptr,
       {"32x32/4"},
       2},
      {"icon only",
       stub,
       {std::nullopt, icon({{24, 8}}), std::nullopt},
       "asInvoker",
       {"24x24/8"},
       3},
      {"icon, manifest and version",
       stub,
       all,
       "requireAdministrator",
       {"48x48/32", "32x32/8", "16x16/4"},
       6},
      {"icon, manifest and version, 64-bit",
       stub64,
       all,
       "requireAdministrator",
       {"48x48/32", "32x32/8", "16x16/4"},
       6},
      {"many icon images",
       stub,
       {std::nullopt, icon(many), std::nullopt},
       "asInvoker",
       manyRead,
       42},
      {"a 256-pixel PNG image",
       stub,
       {"highestAvailable", icon({{256, 32, true}, {16, 4}}), std::nullopt},
       "highestAvailable",
       {"256x256/32p", "16x16/4"},
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes before = fixtures::PeImage(c.image);
    // The input stays const, and the rebuilt image is a separate byte vector.
    const Bytes after = authoring::ApplyIdentity(before, c.request);
    const auto h = authoring::ReadPeHeaders(after.data(), after.size());
    // Every case must come back with a resource section, even the bare image with nothing asked,
    // which then holds zero resources.
    ASSERT_GE(h.resourceSection, 0);

    // The resource section is last in the file and in memory, right after
    // the section before it; its directory and sizes say what it holds.
    const auto& s = h.sections.back();
    ASSERT_EQ(h.resourceSection, static_cast<int>(h.sections.size()) - 1);
    EXPECT_EQ(s.name, ".rsrc");
    const auto& prev = h.sections[h.sections.size() - 2];
    // The address is the previous section's end rounded up to 0x1000. For example, VA 0x2000 with
    // virtualSize 0x234 gives 0x2234 + 0xFFF = 0x3233, which truncates to 0x3000.
    EXPECT_EQ(s.virtualAddress, (prev.virtualAddress + prev.virtualSize + 0xFFF) / 0x1000 * 0x1000);
    // The raw data starts exactly where the previous section's raw data ends, with no gap.
    EXPECT_EQ(s.rawPointer, prev.rawPointer + prev.rawSize);
    // The raw size is a multiple of 0x200 that covers the virtual size with less than one unit of
    // padding. For example, a virtualSize of 0x345 needs a rawSize of exactly 0x400.
    EXPECT_EQ(s.rawSize % 0x200, 0u);
    EXPECT_GE(s.rawSize, s.virtualSize);
    EXPECT_LT(s.rawSize - s.virtualSize, 0x200u);
    // The file ends where the resource section ends, so nothing trails the last section.
    EXPECT_EQ(after.size(), s.rawPointer + s.rawSize);
    EXPECT_EQ(h.resourceRva, s.virtualAddress);
    EXPECT_EQ(h.resourceSize, s.virtualSize);
    // Offset 56 of the optional header is SizeOfImage in both PE32 and PE32+. It must equal the
    // resource section's end rounded up to 0x1000.
    EXPECT_EQ(Get32(after, h.optionalHeader + 56),
              (s.virtualAddress + s.virtualSize + 0xFFF) / 0x1000 * 0x1000);
    // The stored checksum must match a fresh computation over the rebuilt file, which skips the
    // field's own four bytes.
    EXPECT_EQ(Get32(after, h.ChecksumOffset()), authoring::PeChecksum(after, h.ChecksumOffset()));

    // What else was there is unchanged: the code in place, the relocation
    // block (moved, when it followed the resources) with its directory.
    const Bytes code = fixtures::CodeBytes();
    // The first section's raw data still starts with the fixture's code bytes, at the position the
    // new headers give.
    EXPECT_TRUE(std::equal(code.begin(), code.end(), after.begin() + h.sections[0].rawPointer));
    // When relocations followed the old resources, they now sit just before the rebuilt .rsrc,
    // since the resources must be last.
    if (c.image.relocationsAfter) {
      const auto& reloc = h.sections[h.sections.size() - 2];
      EXPECT_EQ(reloc.name, ".reloc");
      // Data directory 5 is the base relocation table. Each directory entry is 8 bytes (RVA, then
      // size), so its RVA must follow the moved section.
      const std::uint32_t dir = h.directories + 5 * 8;
      EXPECT_EQ(Get32(after, dir), reloc.virtualAddress);
      const Bytes block = fixtures::RelocationBytes();
      EXPECT_TRUE(std::equal(block.begin(), block.end(), after.begin() + reloc.rawPointer));
    }

    // Read back: every data entry 8-byte aligned inside the section.
    const auto resources = authoring::ReadResources(after, h);
    EXPECT_EQ(resources.size(), c.resources);
    const auto identity = authoring::ReadIdentity(resources);
    // Both sides fall back to "", so "no manifest" and an expected nullptr compare equal.
    EXPECT_EQ(identity.executionLevel.value_or(""), c.level ? c.level : "");
    std::vector<std::string> icons;
    for (const auto& i : identity.icons)
      icons.push_back(std::to_string(i.width) + "x" + std::to_string(i.height) + "/" +
                      std::to_string(i.bitCount) + (i.png ? "p" : ""));
    EXPECT_EQ(icons, c.icons);
    // Whenever icons were written, the group carrying them is named MAINICON.
    if (!c.icons.empty()) {
      EXPECT_EQ(identity.iconGroup, "MAINICON");
    }
    // Only the `all` request carries a version. Its strings must read back unchanged, and
    // FileVersion must read back as 1.2.3.4.
    if (c.request.version) {
      ASSERT_TRUE(identity.version);
      EXPECT_EQ(identity.version->strings, c.request.version->strings);
      EXPECT_EQ(authoring::VersionText(*identity.version->fileVersion), "1.2.3.4");
    }
  }
}

TEST(PeResources, DataAreAlignedAndIconNumbersAreFreshAfterTheOldGroupGoes) {
  fixtures::PeImageOptions stub;
  stub.resources = fixtures::StubResources();
  // Another image's icon 3 stays; the old group's 1 and 2 go and are reused.
  stub.resources.push_back({ResourceKey::Id(3), ResourceKey::Id(3), 0x409, 0, Bytes(5, 7)});
  authoring::IdentityRequest r;
  r.icon = authoring::ReadIcoFile(fixtures::IcoFile({{48, 32}, {32, 32}, {16, 32}}));
  const Bytes after = authoring::ApplyIdentity(fixtures::PeImage(stub), r);
  const auto h = authoring::ReadPeHeaders(after.data(), after.size());
  std::vector<std::uint16_t> iconIds;
  for (const auto& res : authoring::ReadResources(after, h))
    if (res.type == ResourceKey::Id(3)) iconIds.push_back(res.name.id);
  // The stub group's icons 1 and 2 are removed, and the extra icon 3 stays. The three new images
  // take the lowest free numbers, 1, 2 and then 4, skipping 3.
  EXPECT_EQ(iconIds, (std::vector<std::uint16_t>{1, 2, 3, 4}));

  // Walk the data entries of the bytes themselves: each RVA a multiple of 8.
  const auto& s = h.sections[static_cast<std::size_t>(h.resourceSection)];
  // Only the first virtualSize bytes are taken. Directory offsets are relative to the section
  // start, but data entry RVAs are relative to the image.
  const Bytes section(after.begin() + s.rawPointer, after.begin() + s.rawPointer + s.virtualSize);
  // Depth 0 is the type directory, depth 1 the names, and depth 2 the languages, whose entries
  // lead to data entries.
  std::function<void(std::uint32_t, int)> walk = [&](std::uint32_t at, int depth) {
    // A directory header is 16 bytes, with 16-bit counts of named entries at 12 and of numbered
    // entries at 14. Only the low byte of each count is read, which is enough for this small tree.
    const unsigned n = section[at + 12] + section[at + 14];
    for (unsigned i = 0; i < n; ++i) {
      // Entry i sits at `at + 16 + 8*i`, and its second dword is the offset. The high bit marks a
      // subdirectory.
      const std::uint32_t target = Get32(section, at + 16 + 8 * i + 4);
      if (depth < 2) {
        // Above the language level every entry must be a subdirectory. The walk then follows the
        // offset without its flag bit.
        ASSERT_TRUE(target & 0x80000000u);
        walk(target & 0x7FFFFFFF, depth + 1);
      } else {
        // A data entry starts with the data's RVA, which must be a multiple of 8. The entry itself
        // must sit on a multiple of 4.
        EXPECT_EQ(Get32(section, target) % 8, 0u);
        EXPECT_EQ(target % 4, 0u);
      }
    }
  };
  walk(0, 0);
}

// Among many icons, each entry of the group finds its image by number: the
// first of that number in tree order, numbers at both ends of the range, an
// icon named by a string never taken for a number; a number without an icon
// is named.
TEST(PeResources, IconGroupFindsEveryImageByItsNumberAmongMany) {
  std::vector<Resource> resources;
  // Each image's data size doubles as a tag, so the size that is found back tells which image a
  // group entry resolved to.
  auto icon = [&](ResourceKey name, std::uint16_t language, std::size_t size) {
    resources.push_back({ResourceKey::Id(3), name, language, 0, Bytes(size, 0x55)});
  };
  icon(ResourceKey::Id(0), 0x409, 9);
  // Icons 1 to 3000, each n bytes long, so the size found for a number equals that number.
  for (std::uint16_t n = 1; n <= 3000; ++n) icon(ResourceKey::Id(n), 0x409, n);
  // In language 0x40C, which sorts after 0x409, so a group entry for 7 must still resolve to the
  // 7-byte image.
  icon(ResourceKey::Id(7), 0x40C, 70);        // a second icon 7: the first is taken
  icon(ResourceKey::Name("3001"), 0x409, 1);  // a name, not icon 3001
  // The top id, 65535, is tagged by a size of 65.
  icon(ResourceKey::Id(0xFFFF), 0x409, 65);
  // Builds a group-icon resource. The 6-byte header holds reserved 0, type 1 and a 16-bit count.
  // Each 14-byte entry holds width, height, colours, reserved, 16-bit planes (1), 16-bit bit count
  // (32), a 32-bit byte count (0) and the 16-bit icon number. Widths 1, 2, ... mark each entry's
  // position.
  auto group = [](std::vector<std::uint16_t> numbers) {
    Bytes g = {0,
               0,
               1,
               0,
               static_cast<std::uint8_t>(numbers.size()),
               static_cast<std::uint8_t>(numbers.size() >> 8)};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      const std::uint8_t width = static_cast<std::uint8_t>(i + 1);
      const Bytes entry = {width,
                           width,
                           0,
                           0,
                           1,
                           0,
                           32,
                           0,
                           0,
                           0,
                           0,
                           0,
                           static_cast<std::uint8_t>(numbers[i]),
                           static_cast<std::uint8_t>(numbers[i] >> 8)};
      g.insert(g.end(), entry.begin(), entry.end());
    }
    // Type 14 is the group-icon resource type, named MAINICON here.
    return Resource{ResourceKey::Id(14), ResourceKey::Name("MAINICON"), 0x409, 0, g};
  };

  // The entries in order resolve to 0xFFFF→65, 0→9, 7→7, 3000→3000, 1→1 and 7→7. Both entries for
  // 7 resolve to the same first image.
  resources.push_back(group({0xFFFF, 0, 7, 3000, 1, 7}));
  const auto identity = authoring::ReadIdentity(resources);
  std::vector<std::pair<int, std::uint32_t>> found;  // width (the entry), image size
  for (const auto& i : identity.icons) found.emplace_back(i.width, i.size);
  EXPECT_EQ(found, (std::vector<std::pair<int, std::uint32_t>>{
                       {1, 65}, {2, 9}, {3, 7}, {4, 3000}, {5, 1}, {6, 7}}));

  // The group now names 1 and 3001. The only "3001" present is a string name, which must not
  // satisfy the number 3001, so the read is refused.
  resources.back() = group({1, 3001});
  EXPECT_EQ(Refusal([&] { authoring::ReadIdentity(resources); }),
            "the icon group MAINICON names icon 3001, which is missing");
}

TEST(PeResources, ChecksumFoldsCarriesSkipsItsFieldAndAddsTheLength) {
  // Words 0x0001, 0xFFFF (carry folded: 0x0001), the field skipped, 0x0002
  // and a last odd byte 0x03: 0x0001 + 0xFFFF -> 0x0001, + 2 + 3 = 6, + 11.
  const Bytes image = {0x01, 0x00, 0xFF, 0xFF, 0xAA, 0xBB, 0xCC, 0xDD, 0x02, 0x00, 0x03};
  EXPECT_EQ(authoring::PeChecksum(image, 4), 6u + 11u);
}

TEST(PeResources, ChecksumOverPiecesIsThatOfTheWholeFile) {
  // Pieces cut anywhere, the field (at an odd offset too) inside a piece or
  // across two, give the sum of the file in one piece.
  Bytes file(41);
  // Varied byte values (i*37+11, modulo 256), so a misplaced pair or a skipped byte changes the
  // sum.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 37 + 11);
  // Field offset 8 is word-aligned. Offset 13 splits both its first and last byte across words,
  // which is the harder case to skip correctly.
  for (const std::uint32_t field : {8u, 13u}) {
    const std::uint32_t whole = authoring::PeChecksum(file, field);
    // Every first cut, and a second cut every third byte after it. Pieces may be empty, at either
    // end or in the middle.
    for (std::size_t a = 0; a <= file.size(); ++a)
      for (std::size_t b = a; b <= file.size(); b += 3) {
        // The pieces are added in file order. The accumulator takes no offsets, so it must track
        // position itself to skip the field and pair bytes into words.
        authoring::PeChecksumSum sum(field);
        sum.Add(file.data(), a);
        sum.Add(file.data() + a, b - a);
        sum.Add(file.data() + b, file.size() - b);
        ASSERT_EQ(sum.Finish(), whole) << "field " << field << ", cut at " << a << " and " << b;
      }
  }
}

TEST(PeResources, AnInstallerCarriesTheChecksumOfItsWholeFile) {
  fixtures::PeImageOptions o;
  o.resources = fixtures::StubResources();
  // A loader with stub resources, followed by payload pieces of set sizes and one packed block.
  authoring::InstallerSpec spec;
  spec.loader = fixtures::PeImage(o);
  spec.secondary = Bytes(333, 0x5A);
  spec.program = Bytes(5000, 0x42);
  spec.blocks.push_back(authoring::PackedBlock(Bytes(100, 1), true));
  // The field is found in the loader. The loader is a valid PE image here, so the optional is
  // dereferenced directly.
  const std::uint32_t field = *authoring::PeChecksumField(spec.loader.data(), spec.loader.size());

  const Bytes installer = authoring::BuildInstaller(spec);
  EXPECT_EQ(Get32(installer, field), authoring::PeChecksum(installer, field));
  // The installer's sum differs from the loader's alone, showing that the appended payload was
  // summed too.
  EXPECT_NE(Get32(installer, field), authoring::PeChecksum(spec.loader, field));
  // The payload is part of it: another secondary byte, another checksum.
  spec.secondary[100] ^= 1;
  const Bytes other = authoring::BuildInstaller(spec);
  EXPECT_EQ(Get32(other, field), authoring::PeChecksum(other, field));
  EXPECT_NE(Get32(other, field), Get32(installer, field));

  // Bent on purpose, it is written as given; a loader that is no PE image
  // goes in untouched.
  spec.peChecksum = 0x12345678;
  EXPECT_EQ(Get32(authoring::BuildInstaller(spec), field), 0x12345678u);
  // Eight bytes starting with MZ but with no PE headers. No checksum field is found, so the
  // loader's bytes open the installer unchanged, even with peChecksum set.
  spec.loader = {'M', 'Z', 0, 0, 0, 0, 0, 0};
  const Bytes junk = authoring::BuildInstaller(spec);
  EXPECT_TRUE(std::equal(spec.loader.begin(), spec.loader.end(), junk.begin()));
}

TEST(PeResources, TheRebuiltResourceSectionIsReadOnly) {
  fixtures::PeImageOptions o;
  o.resources = fixtures::StubResources();
  Bytes image = fixtures::PeImage(o);
  const auto h = authoring::ReadPeHeaders(image.data(), image.size());
  // Section headers are 40 bytes each, with Characteristics at +36.
  const std::size_t flags = h.sectionTable + static_cast<std::size_t>(h.resourceSection) * 40 + 36;
  // 0xC0000040 is initialized data, readable and writable.
  Put32(image, flags, 0xC0000040);  // as ld writes it: read, write, data
  authoring::IdentityRequest r;
  r.executionLevel = "highestAvailable";
  const Bytes after = authoring::ApplyIdentity(image, r);
  const auto a = authoring::ReadPeHeaders(after.data(), after.size());
  // After the rebuild only the write bit 0x80000000 is cleared, leaving 0x40000040: initialized
  // data, readable.
  EXPECT_EQ(a.sections[static_cast<std::size_t>(a.resourceSection)].characteristics, 0x40000040u);
}

TEST(PeResources, UnsoundSectionsAreNamed) {
  fixtures::PeImageOptions o;
  o.resources = fixtures::StubResources();
  const Bytes good = fixtures::PeImage(o);
  const auto h = authoring::ReadPeHeaders(good.data(), good.size());
  // In this fixture, section 1 holds the resources. Every damage below is placed relative to its
  // raw data.
  const std::size_t base = h.sections[1].rawPointer;
  const std::uint32_t size = h.sections[1].rawSize;
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* message;
  };
  const Case cases[] = {
      {"root entry count past the section",
       [&](Bytes& b) {
         // Root numbered-entry count set to 65535. The entry array would run far past the section.
         b[base + 14] = 0xFF;
         b[base + 15] = 0xFF;
       },
       "entries of a resource directory"},
      {"subdirectory past the section", [&](Bytes& b) { Put32(b, base + 20, 0x80000000u | size); },
       "a resource directory"},
      {"data entry is a subdirectory at the third level",
       [&](Bytes& b) {
         // The first type's first name's first language.
         const std::uint32_t type = Get32(b, base + 20) & 0x7FFFFFFF;
         // The first entry of the first type's directory leads to a name directory. Its first
         // entry at +16 has its offset at +20.
         const std::uint32_t name = Get32(b, base + type + 20) & 0x7FFFFFFF;
         // The language entry now points back at the root as a subdirectory, giving a fourth
         // level.
         Put32(b, base + name + 20, 0x80000000u);
       },
       "deeper than three levels"},
      {"a type that is data", [&](Bytes& b) { Put32(b, base + 20, 0x40); },
       "ends before its third level"},
      {"data outside the section",
       [&](Bytes& b) {
         const std::uint32_t type = Get32(b, base + 20) & 0x7FFFFFFF;
         const std::uint32_t name = Get32(b, base + type + 20) & 0x7FFFFFFF;
         const std::uint32_t entry = Get32(b, base + name + 20);
         // The first data entry's size (at +4) becomes the whole section size. Added to its start
         // inside the section, the data ends past the section.
         Put32(b, base + entry + 4, size);
       },
       "lie outside the resource section"},
      {"data before the section",
       [&](Bytes& b) {
         const std::uint32_t type = Get32(b, base + 20) & 0x7FFFFFFF;
         const std::uint32_t name = Get32(b, base + type + 20) & 0x7FFFFFFF;
         const std::uint32_t entry = Get32(b, base + name + 20);
         // The data RVA becomes 0x1000, below the resource section's RVA in this image.
         Put32(b, base + entry, 0x1000);
       },
       "lie outside the resource section"},
      {"a name past the section",
       [&](Bytes& b) {
         // MAINICON is the one name: the group type's first entry.
         for (std::uint32_t e = 0; e < 3; ++e) {
           // Scans the first three root entries for the type whose first entry has a string name
           // (high bit set in its first dword).
           const std::uint32_t type = Get32(b, base + 16 + 8 * e + 4) & 0x7FFFFFFF;
           // That name's offset is moved to `size - 1`, where its length word cannot fit inside
           // the section.
           if (Get32(b, base + type + 16) & 0x80000000u)
             Put32(b, base + type + 16, 0x80000000u | (size - 1));
         }
       },
       "a resource name"},
      {"one resource's data named twice",
       [&](Bytes& b) {
         // The first name's language entry points at the data entry of the
         // largest resource, the first type's (the icons), twice over.
         const std::uint32_t type = Get32(b, base + 20) & 0x7FFFFFFF;
         const std::uint32_t name = Get32(b, base + type + 20) & 0x7FFFFFFF;
         // The type's second name directory, taken from the second entry's offset at +28.
         const std::uint32_t second = Get32(b, base + type + 28) & 0x7FFFFFFF;
         // The second name's language entry now points at the first name's data entry, so one data
         // entry is counted twice.
         Put32(b, base + second + 20, Get32(b, base + name + 20));
         const std::uint32_t entry = Get32(b, base + name + 20);
         // That data's size becomes all that remains from its start to the section end. For
         // example, data at offset 0x100 in a 0x400 section gets 0x300, counted twice as 0x600,
         // which is over 0x400.
         Put32(b, base + entry + 4, size - (Get32(b, base + entry) - h.resourceRva));
       },
       "add up to more than their section holds"},
      {"directory outside every section", [&](Bytes& b) { Put32(b, h.directories + 16, 0x90000); },
       "lies in no section"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = good;
    c.damage(bad);
    const std::string message = Refusal([&] {
      // Header reading sits inside Refusal too, because the damaged directory case throws already
      // there.
      const auto hb = authoring::ReadPeHeaders(bad.data(), bad.size());
      authoring::ReadResources(bad, hb);
    });
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }

  // Three directories of 256 entries, each naming the next: 16 million
  // leaves from 6 KB.
  Bytes shared(3 * (16 + 8 * 256) + 16, 0);
  for (std::uint32_t d = 0; d < 3; ++d) {
    const std::uint32_t at = d * (16 + 8 * 256);
    // Byte 15 is the high byte of the numbered-entry count, so each directory claims 0x100 = 256
    // entries.
    shared[at + 15] = 1;
    for (std::uint32_t e = 0; e < 256; ++e) {
      // Ids 0 to 255 keep the entries distinct within each directory.
      Put32(shared, at + 16 + 8 * e, e);
      // The first two directories point at the next one as a subdirectory. The third points at the
      // data entry.
      Put32(shared, at + 16 + 8 * e + 4,
            d < 2 ? 0x80000000u | (at + 16 + 8 * 256) : at + 16 + 8 * 256);
    }
  }
  // The data entry's RVA is the section's own start, and its size stays 0, so every leaf is in
  // bounds on its own.
  Put32(shared, shared.size() - 16, h.resourceRva);  // data: the section's first byte
  auto hs = h;
  // The copied headers claim a raw size equal to the buffer, so the reader takes the whole buffer
  // as the section.
  hs.sections[1].rawSize = static_cast<std::uint32_t>(shared.size());
  EXPECT_NE(Refusal([&] {
              authoring::ReadResourceSection(shared.data(), shared.size(), hs);
            }).find("more than 65536"),
            std::string::npos);
}

TEST(PeResources, NamesSharedByManyEntriesCountAgainstTheSection) {
  fixtures::PeImageOptions o;
  o.resources = fixtures::StubResources();
  const Bytes good = fixtures::PeImage(o);
  const auto h = authoring::ReadPeHeaders(good.data(), good.size());
  // Reads a hand-built section in place of section 1 and returns the refusal message, or "" when
  // it reads.
  auto read = [&](const Bytes& section) {
    auto hs = h;
    hs.sections[1].rawSize = static_cast<std::uint32_t>(section.size());
    return Refusal([&] { authoring::ReadResourceSection(section.data(), section.size(), hs); });
  };
  constexpr std::uint32_t kLong = 1000;  // 2 KB of UTF-16 in a section of 4 KB
  // One type of a long name, read once, over 256 resources of empty data:
  // each resource would keep its own copy of the name.
  EXPECT_NE(read(fixtures::SharedNameSection(kLong, 256, h.resourceRva))
                .find("names and data add up to more than their section holds"),
            std::string::npos);
  // The same tree of one resource holds: its copy fits the section.
  EXPECT_EQ(read(fixtures::SharedNameSection(kLong, 1, h.resourceRva)), "");
  {
    // 256 types that all carry the long name and hold nothing: no resource
    // at all, but the name read 256 times.
    fixtures::HandSection s;
    // The name will sit after the 256-entry root (2064 bytes) and an empty 16-byte directory, at
    // offset 2080. The high bit marks a string name.
    const std::uint32_t key = 0x80000000u | (16 + 8 * 256 + 16);
    const std::uint32_t root = s.Directory(256, key);
    const std::uint32_t empty = s.Directory(0, 0);
    // Confirms that the name really landed at the offset the root's entries already carry.
    ASSERT_EQ(s.Name(kLong), key);
    // Every root entry now leads to the empty directory, so no resource results, but each entry's
    // name is still read.
    s.Point(root, 0x80000000u | empty);
    EXPECT_NE(read(s.bytes).find("resource names add up to more than their section holds"),
              std::string::npos);
  }
}

// A name that several resources share is written once, yet read into each:
// the section written still holds what the reader counts, so it reads back.
TEST(PeResources, ASharedLongNameReadsBackFromTheSectionWritten) {
  fixtures::PeImageOptions o;
  o.resources = fixtures::StubResources();
  const Bytes image = fixtures::PeImage(o);
  // Two resources share one 1000-unit string type, with ids 0 and 1, the default language and
  // empty data.
  std::vector<Resource> resources(2);
  for (std::uint16_t i = 0; i < 2; ++i) {
    resources[i].type.text = std::u16string(1000, u'x');
    resources[i].name = ResourceKey::Id(i);
  }
  // The resource section is rebuilt from just these two resources.
  const Bytes rebuilt = authoring::ReplaceResources(image, resources);
  std::vector<Resource> back;
  EXPECT_EQ(Refusal([&] {
              back = authoring::ReadResources(
                  rebuilt, authoring::ReadPeHeaders(rebuilt.data(), rebuilt.size()));
            }),
            "");
  // Both resources come back, each with its own copy of the shared type name.
  EXPECT_EQ(back.size(), 2u);
}

// Directories count their entries in 16 bits.
TEST(PeResources, DirectoriesOfMoreThan65535EntriesAreRefused) {
  struct Case {
    const char* name;
    std::function<Resource(std::uint32_t)> make;
    const char* message;  // "" when the section is built
  };
  const Case cases[] = {
      {"65535 types",
       [](std::uint32_t i) {
         // Type ids 1 to 65535: exactly the most a 16-bit count can hold.
         return Resource{
             ResourceKey::Id(static_cast<std::uint16_t>(i + 1)), ResourceKey::Id(1), 0x409, 0, {}};
       },
       ""},
      {"65536 types",
       [](std::uint32_t i) {
         // The cast gives ids 0 to 65535, which is 65536 distinct types, one too many.
         return Resource{
             ResourceKey::Id(static_cast<std::uint16_t>(i)), ResourceKey::Id(1), 0x409, 0, {}};
       },
       "the directory of resource types would hold 65536 entries"},
      {"65536 names of one type",
       [](std::uint32_t i) {
         return Resource{
             ResourceKey::Id(3), ResourceKey::Id(static_cast<std::uint16_t>(i)), 0x409, 0, {}};
       },
       "the directory of type 3 would hold 65536 entries"},
      {"65536 languages of one resource",
       [](std::uint32_t i) {
         return Resource{
             ResourceKey::Id(3), ResourceKey::Id(1), static_cast<std::uint16_t>(i), 0, {}};
       },
       "the directory of resource 3/1 would hold 65536 entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An expected message marks the cases that must overflow, so they get 65536 resources. The
    // accepted case gets 65535.
    const std::uint32_t count = c.message[0] ? 65536 : 65535;
    std::vector<Resource> resources;
    for (std::uint32_t i = 0; i < count; ++i) resources.push_back(c.make(i));
    Bytes built;
    const std::string message =
        Refusal([&] { built = authoring::BuildResourceSection(resources, 0x1000); });
    if (!c.message[0]) {
      EXPECT_EQ(message, "");
      // Bytes 14 and 15 of the root hold its 16-bit numbered-entry count, which here is exactly at
      // its maximum.
      EXPECT_EQ(built[14] | built[15] << 8, 65535);  // the root's count of numbered types
    } else {
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
  }
}

// The rebuild writes section headers into the image's headers and cuts the
// image at the resource section's data: those must not overlap.
TEST(PeResources, SectionDataAmongTheHeadersAreRefused) {
  fixtures::PeImageOptions o;
  o.resources = fixtures::StubResources();
  const Bytes good = fixtures::PeImage(o);
  const auto h = authoring::ReadPeHeaders(good.data(), good.size());
  // The second section header, 40 bytes after the first, is the resource section's.
  const std::size_t rsrc = h.sectionTable + 40;  // the resource section's header
  // SizeOfHeaders sits at optional header offset 60 in both PE32 and PE32+.
  const std::uint32_t sizeOfHeaders = h.optionalHeader + 60;
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* message;
  };
  const Case cases[] = {
      {"resource data before the section table",
       [&](Bytes& b) {
         // The resource section's data said to begin at 0x100, before the
         // section table at 0x178; the code section has no raw data, so
         // the sections are still in order.
         Put32(b, h.sectionTable + 16, 0);
         // PointerToRawData (at +20) now lies inside the 512 header bytes.
         Put32(b, rsrc + 20, 0x100);
       },
       "the data of section '.rsrc' begin at offset 256, inside its headers (512 bytes)"},
      {"headers too short for the section table", [&](Bytes& b) { Put32(b, sizeOfHeaders, 0x180); },
       "its headers (384 bytes) do not hold its table of 3 sections"},
      {"a resource section without data, its pointer left at 0",
       [&](Bytes& b) {
         // The resource section claims no raw data and a pointer of 0, and its directory size at
         // entry 2, +4, is zeroed.
         Put32(b, rsrc + 16, 0);
         Put32(b, rsrc + 20, 0);
         Put32(b, h.directories + 2 * 8 + 4, 0);
         // What follows the headers and the code is no section's now.
         b.erase(b.begin() + h.sections[1].rawPointer,
                 b.begin() + h.sections[1].rawPointer + h.sections[1].rawSize);
         // The third section's pointer moves back to where the resource data began, so the file
         // stays consistent without them.
         Put32(b, h.sectionTable + 2 * 40 + 20, h.sections[1].rawPointer);
       },
       "its resource section's data (offset 0) begin inside its section table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = good;
    c.damage(bad);
    // The same stub resources are put back. Only the damaged headers can cause a refusal.
    const std::string message =
        Refusal([&] { authoring::ReplaceResources(bad, fixtures::StubResources()); });
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

TEST(PeResources, ImagesThatCannotTakeAnIdentityAreRefused) {
  fixtures::PeImageOptions o;
  o.resources = fixtures::StubResources();
  const Bytes good = fixtures::PeImage(o);
  const auto h = authoring::ReadPeHeaders(good.data(), good.size());
  authoring::IdentityRequest level;
  level.executionLevel = "highestAvailable";
  struct Case {
    const char* name;
    Bytes image;
    const char* message;
  };
  // Eight bytes trail the last section, data that a rebuild placing the resources last would lose
  // or misplace.
  Bytes appended = good;
  appended.insert(appended.end(), 8, 0);
  Bytes signedImage = good;
  // Data directory 4, the certificate table, points at the file's end with a size of 8, which
  // marks the image as signed.
  Put32(signedImage, h.directories + 4 * 8, static_cast<std::uint32_t>(good.size()));
  Put32(signedImage, h.directories + 4 * 8 + 4, 8);
  Bytes notPe = good;
  // The byte at 0x80 is the start of the PE signature in this fixture, as the case's message
  // shows.
  notPe[0x80] = 'X';
  Bytes codeAfter = good;  // the last section renamed and its directory dropped
  // With the relocation directory cleared, the last section '.reloc' is no longer seen as
  // relocations and cannot be moved before the resources.
  Put32(codeAfter, h.directories + 5 * 8, 0);
  fixtures::PeImageOptions noManifest;
  noManifest.resources = fixtures::StubResources();
  // Drops the last stub resource, which the case expects to be the manifest the level needs.
  noManifest.resources.pop_back();
  // The file is cut at 0x300, before the sections' raw data ends.
  Bytes shortFile(good.begin(), good.begin() + 0x300);
  const Case cases[] = {
      {"bytes after the last section", appended, "8 bytes follow its last section"},
      {"signed", signedImage, "it is signed"},
      {"no PE signature", notPe, "no PE signature"},
      {"a section that cannot move after the resources", codeAfter, "'.reloc', which cannot move"},
      {"no manifest for the level", fixtures::PeImage(noManifest), "no manifest"},
      {"sections past the end", shortFile, "runs past the end of the file"},
      {"not an executable", Bytes(100, 0), "'MZ'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A level is requested, so a missing manifest is refused along with every other fault.
    const std::string message = Refusal([&] { authoring::ApplyIdentity(c.image, level); });
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

TEST(IconFile, ReadsEveryImageAndRefusesWhatIsNotAnIcon) {
  // Four images, the last a 256-pixel PNG, stored in this order.
  const Bytes ico = fixtures::IcoFile({{16, 4}, {32, 8}, {48, 32}, {256, 32, true}});
  const auto images = authoring::ReadIcoFile(ico);
  ASSERT_EQ(images.size(), 4u);
  EXPECT_EQ(images[3].width, 256);
  EXPECT_TRUE(images[3].png);
  EXPECT_EQ(images[3].bitCount, 32);
  // A 32x32 8-bit bitmap is a 40-byte header, 256 palette colours of 4 bytes, and per row 32
  // colour bytes plus a 4-byte mask: 40 + 1024 + 36*32 = 2216 bytes.
  EXPECT_EQ(images[1].data.size(), 40u + 256 * 4 + (32 + 4) * 32);
  // A bitmap image opens with its 40-byte header size.
  EXPECT_EQ(images[0].data[0], 40);

  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    const char* message;
  };
  // Entry i of the directory begins at 6 + 16 * i: size at +8, offset at +12.
  const Case cases[] = {
      {"too short", [](Bytes& b) { b.resize(5); }, "shorter than an icon file's 6-byte header"},
      {"a cursor", [](Bytes& b) { b[2] = 2; }, "a cursor file"},
      {"not an icon", [](Bytes& b) { b[0] = 'M'; }, "not an icon file"},
      {"no images", [](Bytes& b) { b[4] = 0; }, "holds no images"},
      {"directory past the end",
       [](Bytes& b) {
         // A count of 65535 needs 6 + 16*65535 bytes of directory, far past the file.
         b[4] = 0xFF;
         b[5] = 0xFF;
       },
       "directory of 65535 images runs past its end"},
      {"image past the end", [](Bytes& b) { Put32(b, 6 + 8, 0x10000); }, "image 1 (65536 bytes"},
      {"offset past the end", [](Bytes& b) { Put32(b, 6 + 12, 0xFFFFFFF0u); }, "runs past the end"},
      {"empty image", [](Bytes& b) { Put32(b, 6 + 16 + 8, 0); }, "image 2 is empty"},
      {"PNG of another size",
       [](Bytes& b) {
         // Entry 4's width and height become 128 while its PNG is 256 square.
         b[6 + 48] = 128;
         b[6 + 49] = 128;
       },
       "256x256 PNG, but the directory says 128x128"},
      {"bitmap of another size",
       [](Bytes& b) {
         // Entry 2 claims 31x31, but its bitmap header says 32x32.
         b[6 + 16] = 31;
         b[6 + 17] = 31;
       },
       "32x32 bitmap, but the directory says 31x31"},
      {"bitmap cut short", [](Bytes& b) { Put32(b, 6 + 16 + 8, 1000); }, "needs 2216"},
      {"bad bit count", [](Bytes& b) { b[Get32(b, 6 + 12) + 14] = 3; }, "3 bits per pixel"},
      {"neither PNG nor bitmap", [](Bytes& b) { Put32(b, Get32(b, 6 + 12), 7); },
       "neither a PNG nor a bitmap"},
      {"entries sharing the largest image's bytes",
       [](Bytes& b) {
         // Entry 3 (the 48x48 image) is copied over entries 1 and 2. Its bitmap is 40 + 48*48*4 +
         // 8*48 = 9640 bytes, so the first two entries alone total 19280 bytes.
         for (std::size_t e = 0; e < 2; ++e)
           std::copy(b.begin() + 6 + 32, b.begin() + 6 + 48, b.begin() + 6 + 16 * e);
       },
       "its images up to image 2 add up to 19280 bytes, more than the file's 12555"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = ico;
    c.damage(bad);
    const std::string message = Refusal([&] { authoring::ReadIcoFile(bad); });
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

TEST(VersionInfo, KeysAndVersionsOfTheCommandLine) {
  struct Case {
    const char* item;
    const char* refusal;  // nullptr: accepted
  };
  // A value keeps any '=' after the first, and may be empty except for versions. A version has one
  // to four parts, each from 0 to 65535. The last two items are byte sequences the UTF-8 check
  // refuses.
  const Case cases[] = {
      {"ProductName=Mon Produit \xC3\xA9", nullptr},
      {"Comments=", nullptr},
      {"LegalCopyright=a=b", nullptr},
      {"FileVersion=1.2.3.4", nullptr},
      {"ProductVersion=65535", nullptr},
      {"Productname=x", "unknown key 'Productname'"},
      {"ProductName", "is not KEY=VALUE"},
      {"FileVersion=1.2.3.4.5", "is not a version"},
      {"FileVersion=1.65536", "is not a version"},
      {"FileVersion=1..2", "is not a version"},
      {"FileVersion=1.2 beta", "is not a version"},
      {"FileVersion=", "is not a version"},
      {"CompanyName=\xC3", "not UTF-8"},
      {"CompanyName=\xED\xA0\x80", "not UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    authoring::VersionInfo v;
    const std::string message = Refusal([&] { v.Add(c.item); });
    if (c.refusal)
      EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
    else
      EXPECT_EQ(message, "");
  }
  // A repeated key is refused, and the first value stays.
  authoring::VersionInfo twice;
  twice.Add("FileVersion=1");
  EXPECT_NE(Refusal([&] { twice.Add("FileVersion=2"); }).find("given twice"), std::string::npos);
  // A one-part version is padded with zeros to four parts.
  EXPECT_EQ(authoring::VersionText(*twice.fileVersion), "1.0.0.0");
}

TEST(VersionInfo, ResourceLayoutAndReadBack) {
  const auto info = Version({"ProductVersion=2.5", "FileVersion=1.2.3.4",
                             "CompanyName=\xC3\x89"
                             "diteur \xF0\x9F\x93\xA6"});
  const Bytes r = authoring::BuildVersionResource(info);
  // The root's header, its key "VS_VERSION_INFO" (16 UTF-16 units with the
  // end) padded to 40, then the fixed part.
  EXPECT_EQ(r[0] | r[1] << 8, static_cast<int>(r.size()));
  // The value length is the 52-byte fixed part: 13 dwords.
  EXPECT_EQ(r[2] | r[3] << 8, 52);
  // A 6-byte header plus a 32-byte key is 38 bytes, padded to 40, where the fixed part's signature
  // starts.
  EXPECT_EQ(Get32(r, 40), 0xFEEF04BDu);
  EXPECT_EQ(Get32(r, 48), 0x00010002u);  // FileVersionMS 1.2
  EXPECT_EQ(Get32(r, 52), 0x00030004u);
  // ProductVersionMS follows FileVersionMS and FileVersionLS, each 4 bytes.
  EXPECT_EQ(Get32(r, 56), 0x00020005u);            // ProductVersionMS 2.5
  // FileOS at 72 and FileType at 76 follow the flags mask and flags.
  EXPECT_EQ(Get32(r, 72), 0x00040004u);            // NT, Win32
  EXPECT_EQ(Get32(r, 76), 1u);                     // an application
  // The last dword packs language 0x0409 with code page 0x04B0.
  EXPECT_EQ(Get32(r, r.size() - 4), 0x04B00409u);  // the translation, last
  const auto back = authoring::ReadVersionResource(r);
  EXPECT_EQ(back.strings, info.strings);
  EXPECT_EQ(authoring::VersionText(*back.productVersion), "2.5.0.0");

  authoring::VersionInfo huge;
  // 40000 characters take 80000 bytes as UTF-16, which is past the 16-bit length field.
  huge.Add("Comments=" + std::string(40000, 'x'));
  EXPECT_NE(Refusal([&] { authoring::BuildVersionResource(huge); }).find("at most 65535"),
            std::string::npos);
  // The first 30 bytes end inside the root's key, so any refusal will do.
  EXPECT_NE(Refusal([&] { authoring::ReadVersionResource(Bytes(r.begin(), r.begin() + 30)); }), "");
}

TEST(Manifest, LevelIsFoundAndRewrittenInPlace) {
  struct Case {
    const char* manifest;
    const char* level;  // nullptr: none
  };
  // Attribute order, single quotes, spaces around '=' and a newline are all accepted. A level
  // outside the element does not count.
  const Case cases[] = {
      {"<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>", "asInvoker"},
      {"<requestedExecutionLevel uiAccess='false' level = 'requireAdministrator'/>",
       "requireAdministrator"},
      {"<requestedExecutionLevel\n  level=\"highestAvailable\"></requestedExecutionLevel>",
       "highestAvailable"},
      {"<requestedExecutionLevel uiAccess=\"false\"/> level=\"x\"", nullptr},
      {"<requestedPrivileges/>", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    const auto level = authoring::ExecutionLevelOf(c.manifest);
    EXPECT_EQ(level.value_or("(none)"), c.level ? c.level : "(none)");
    if (c.level) {
      const std::string changed = authoring::SetExecutionLevel(c.manifest, "highestAvailable");
      EXPECT_EQ(authoring::ExecutionLevelOf(changed).value_or(""), "highestAvailable");
      // Only the value changes: "highestAvailable" is 16 characters. For example, asInvoker (9)
      // makes the manifest 7 characters longer.
      EXPECT_EQ(changed.size() + std::strlen(c.level), std::strlen(c.manifest) + 16);
    }
  }
}

}  // namespace
