/*
 * Rewrites a PE image with a new resource section from BuildResourceSection. CheckRebuildable
 * rejects layouts a rebuild would break; PlaceSection decides which sections stay and whether a
 * trailing relocation section moves in front of the resources, which then end the image and may
 * grow. ReplaceResources copies the image up to the resource data, writes any moved section and
 * the new resource section, then fixes sizes, the resource directory and the checksum, in that
 * order.
 */
#include "PeRebuild.h"

#include <algorithm>
#include <cstring>

#include "core/Struct.h"

namespace authoring {

using namespace pe;

using core::ReadLE16;
using core::ReadLE32;
using core::WriteLE16;
using core::WriteLE32;

namespace {

// What a rebuild may not change without breaking the image.
void CheckRebuildable(const Bytes& image, const PeHeaders& h) {
  // The image must end exactly at its last section's raw data: trailing bytes would be cut off, a
  // shortfall means sections point past the file.
  if (h.imageEnd < image.size())
    throw FormatError(std::to_string(image.size() - h.imageEnd) +
                      " bytes follow its last section (a signature, or appended data)");
  if (h.imageEnd > image.size())
    throw FormatError("its sections run " + std::to_string(h.imageEnd - image.size()) +
                      " bytes past its end");
  if (h.directoryCount <= kDirResource) throw FormatError("it has no data directory for resources");
  // A nonzero security directory length marks an embedded signature over bytes the rebuild
  // changes.
  if (h.directoryCount > kDirSecurity &&
      ReadLE32(image.data() + h.Directory(kDirSecurity) + kDataDirectoryLength))
    throw FormatError("it is signed: a signature would no longer match");
  // Ascending order lets the rebuild treat everything after the cut as belonging to the sections
  // that follow; sections without raw data skip the raw test.
  for (std::size_t i = 1; i < h.sections.size(); ++i)
    if (h.sections[i].virtualAddress <= h.sections[i - 1].virtualAddress ||
        (h.sections[i].rawSize && h.sections[i].rawPointer < h.sections[i - 1].rawPointer))
      throw FormatError("its sections are not in ascending order");
}

// Where the new resource section goes.
struct Placement {
  std::size_t keep;  // the sections in front of it, which stay where they are
  int moved;         // the relocation section that moves in front of it; -1: none
};

Placement PlaceSection(const Bytes& image, const PeHeaders& h) {
  // The sections that stay where they are, and the relocation section that
  // may follow the resource section (its blocks name pages of other sections
  // only, so it can move).
  Placement place{h.sections.size(), -1};
  std::size_t& keep = place.keep;
  if (h.resourceSection >= 0) {
    const PeSection& r = h.sections[static_cast<std::size_t>(h.resourceSection)];
    // The whole section is replaced, so the directory must begin it.
    if (h.resourceRva != r.virtualAddress)
      throw FormatError("its resource directory does not begin its section '" + r.name + "'");
    keep = static_cast<std::size_t>(h.resourceSection);
    const std::size_t after = h.sections.size() - keep - 1;
    if (after > 0) {
      const PeSection& next = h.sections[keep + 1];
      const std::uint32_t relocRva =
          h.directoryCount > kDirBaseReloc
              ? ReadLE32(image.data() + h.Directory(kDirBaseReloc) + kDataDirectoryAddress)
              : 0;
      // Only one section may follow, and only if the base relocation directory lies inside it.
      if (after > 1 || relocRva < next.virtualAddress ||
          relocRva - next.virtualAddress >= std::max(next.virtualSize, next.rawSize))
        throw FormatError("its resource section is followed by section '" + next.name +
                          "', which cannot move");
      place.moved = static_cast<int>(keep + 1);
    }
  } else if (h.sectionTable + (h.sections.size() + 1) * std::uint64_t{kSectionHeaderSize} >
                 h.sizeOfHeaders ||
             std::any_of(h.sections.begin(), h.sections.end(), [&](const PeSection& s) {
               // Without a resource section a new header goes after the table: it must fit within
               // sizeOfHeaders and overlap no section's data.
               return s.rawSize &&
                      s.rawPointer < h.sectionTable + (h.sections.size() + 1) * kSectionHeaderSize;
             })) {
    throw FormatError("it has no resource section and no room in its headers for one");
  }

  if (h.sections.empty()) throw FormatError("it has no sections");
  return place;
}

}  // namespace

Bytes ReplaceResources(const Bytes& image, const std::vector<Resource>& resources) {
  const PeHeaders h = ReadPeHeaders(image.data(), image.size());
  CheckRebuildable(image, h);

  const Placement place = PlaceSection(image, h);
  const std::size_t keep = place.keep;
  const int moved = place.moved;
  std::uint64_t va, raw;
  // An existing resource section's addresses are reused. Otherwise the new one follows the last
  // section: virtual address 0x3000 with extent 0x1234 and alignment 0x1000 gives 0x5000.
  if (h.resourceSection >= 0) {
    va = h.sections[keep].virtualAddress;
    raw = h.sections[keep].rawPointer;
  } else {
    const PeSection& last = h.sections.back();
    va = AlignUp(std::uint64_t{last.virtualAddress} + std::max(last.virtualSize, last.rawSize),
                 h.sectionAlignment);
    raw = AlignUp(h.imageEnd, h.fileAlignment);
  }
  // Every section header written below lies in front of the cut, even for a
  // resource section without raw data, whose pointer nothing else checks.
  const std::uint64_t headersWritten =
      h.sectionTable +
      (h.sections.size() + (h.resourceSection < 0)) * std::uint64_t{kSectionHeaderSize};
  if (raw < headersWritten)
    throw FormatError("its resource section's data (offset " + std::to_string(raw) +
                      ") begin inside its section table");
  // Copy up to raw; an aligned raw may exceed the image, and the gap is zero-filled.
  Bytes out(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(
                                               std::min<std::uint64_t>(raw, image.size())));
  out.resize(static_cast<std::size_t>(raw), 0);

  auto sectionHeader = [&](std::size_t slot) {
    return &out[h.sectionTable + slot * kSectionHeaderSize];
  };
  std::size_t slot = keep;
  if (moved >= 0) {
    const PeSection& m = h.sections[static_cast<std::size_t>(moved)];
    // The relocation section's header takes the resource slot with new addresses, and its
    // directory address shifts by the same distance, keeping the same offset inside the section.
    std::memcpy(sectionHeader(slot), image.data() + h.sectionTable + moved * kSectionHeaderSize,
                kSectionHeaderSize);
    WriteLE32(sectionHeader(slot) + kSectionVirtualAddress, static_cast<std::uint32_t>(va));
    WriteLE32(sectionHeader(slot) + kSectionRawPointer, static_cast<std::uint32_t>(raw));
    const std::uint32_t relocAt = h.Directory(kDirBaseReloc) + kDataDirectoryAddress;
    WriteLE32(&out[relocAt],
              ReadLE32(&out[relocAt]) - m.virtualAddress + static_cast<std::uint32_t>(va));
    if (m.rawSize)
      out.insert(out.end(), image.begin() + m.rawPointer, image.begin() + m.rawPointer + m.rawSize);
    // Advances both positions past it, aligned, to where the resource section begins.
    va = AlignUp(va + std::max(m.virtualSize, m.rawSize), h.sectionAlignment);
    raw = AlignUp(raw + m.rawSize, h.fileAlignment);
    out.resize(static_cast<std::size_t>(raw), 0);
    ++slot;
  }
  if (va > 0x7FFFFFFF) throw FormatError("its image would be larger than 2 GiB");
  const Bytes section = BuildResourceSection(resources, static_cast<std::uint32_t>(va));
  // Raw size is rounded to the file alignment; the virtual size below stays exact.
  const std::uint64_t rawSize = AlignUp(section.size(), h.fileAlignment);
  std::uint8_t* s = sectionHeader(slot);
  if (h.resourceSection >= 0) {
    std::memcpy(s, image.data() + h.sectionTable + keep * kSectionHeaderSize, kSectionHeaderSize);
  } else {
    std::memset(s, 0, kSectionHeaderSize);
    std::memcpy(s, ".rsrc", 5);
    // The section count lies in the file header, which ends where the optional header begins.
    WriteLE16(&out[h.optionalHeader - kFileHeaderSize + kFileSectionCount],
              static_cast<std::uint32_t>(h.sections.size() + 1));
  }
  // Read-only, whatever the linker made it: nothing writes to resources.
  WriteLE32(s + kSectionCharacteristics, kSectionInitializedData | kSectionRead);
  WriteLE32(s + kSectionVirtualSize, static_cast<std::uint32_t>(section.size()));
  WriteLE32(s + kSectionVirtualAddress, static_cast<std::uint32_t>(va));
  WriteLE32(s + kSectionRawSize, static_cast<std::uint32_t>(rawSize));
  WriteLE32(s + kSectionRawPointer, static_cast<std::uint32_t>(raw));
  out.insert(out.end(), section.begin(), section.end());
  out.resize(static_cast<std::size_t>(raw + rawSize), 0);

  std::uint8_t* opt = &out[h.optionalHeader];
  // The old resource raw size is swapped for the new; a moved relocation section keeps its size,
  // so it needs no change.
  const std::uint32_t oldRaw = h.resourceSection >= 0 ? h.sections[keep].rawSize : 0;
  WriteLE32(opt + kOptSizeOfInitializedData, ReadLE32(opt + kOptSizeOfInitializedData) - oldRaw +
                                                 static_cast<std::uint32_t>(rawSize));
  // The resource section is now last, so the image ends at its aligned end.
  WriteLE32(opt + kOptSizeOfImage,
            static_cast<std::uint32_t>(AlignUp(va + section.size(), h.sectionAlignment)));
  WriteLE32(&out[h.Directory(kDirResource) + kDataDirectoryAddress],
            static_cast<std::uint32_t>(va));
  WriteLE32(&out[h.Directory(kDirResource) + kDataDirectoryLength],
            static_cast<std::uint32_t>(section.size()));
  // Last, once every other byte is final, with the field read as zero.
  WriteLE32(&out[h.ChecksumOffset()], PeChecksum(out, h.ChecksumOffset()));
  return out;
}

}  // namespace authoring
