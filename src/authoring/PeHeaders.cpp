/*
 * Reads a PE image's headers from raw bytes, checking every offset and count against the buffer
 * before use. SpanPeHeaders does the shared walk from the DOS header to the optional header;
 * ReadPeHeaders builds on it with alignment, directory, section and resource checks, each failure
 * a FormatError, while LooksLikePe and PeChecksumField ask only the span. PeChecksumSum
 * accumulates the checksum over pieces fed in file order, skipping the checksum field, so a whole
 * installer can be summed without gathering it.
 */
#include "PeHeaders.h"

#include <algorithm>
#include <cstring>

#include "core/Struct.h"

namespace authoring {

namespace {

using namespace pe;

using core::ReadLE16;
using core::ReadLE32;

// Zero is rejected; a power of two has one bit set, so clearing its lowest set bit leaves nothing:
// 0x200 & 0x1FF is 0.
bool PowerOfTwo(std::uint32_t v) { return v && !(v & (v - 1)); }

}  // namespace

std::string Hex(std::uint64_t v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  do {
    // Digits are prepended from the low nibble up, uppercase; the do-while makes 0 give "0x0". For
    // 0x1F: F, then 1F.
    s.insert(s.begin(), digits[v & 15]);
    v >>= 4;
  } while (v);
  return "0x" + s;
}

PeHeaderSpan SpanPeHeaders(const std::uint8_t* data, std::size_t size) {
  PeHeaderSpan span;
  // Needs "MZ" and the 4-byte offset field; otherwise every flag of the span stays false.
  if (size < kPeOffsetField + 4 || data[0] != 'M' || data[1] != 'Z') return span;
  span.mz = true;
  span.signatureAt = ReadLE32(data + kPeOffsetField);
  // Widened so that an offset near 2^32 plus the sizes below cannot wrap.
  const std::uint64_t at = span.signatureAt;
  span.signature =
      at + kPeSignatureSize <= size && std::memcmp(data + at, "PE\0\0", kPeSignatureSize) == 0;
  // Each flag implies the one before: fileHeader true means signature and mz are too.
  span.fileHeader = span.signature && at + kPeSignatureSize + kFileHeaderSize <= size;
  if (span.fileHeader) {
    const std::uint8_t* file = data + at + kPeSignatureSize;
    span.optionalHeaderAt = static_cast<std::uint32_t>(at + kPeSignatureSize + kFileHeaderSize);
    span.sectionCount = ReadLE16(file + kFileSectionCount);
    span.optionalHeaderSize = ReadLE16(file + kFileOptionalHeaderSize);
  }
  return span;
}

bool LooksLikePe(const std::uint8_t* data, std::size_t size) {
  return SpanPeHeaders(data, size).signature;
}

PeHeaders ReadPeHeaders(const std::uint8_t* data, std::size_t size) {
  const PeHeaderSpan span = SpanPeHeaders(data, size);
  if (!span.mz) throw FormatError("it does not begin with an 'MZ' header: not an executable");
  // Tested before the signature, which is also false when out of bounds, so an offset past the end
  // gets its own message.
  if (span.signatureAt + kPeSignatureSize + kFileHeaderSize > size)
    throw FormatError("its PE header offset " + Hex(span.signatureAt) + " lies past its end");
  if (!span.signature)
    throw FormatError("it has no PE signature at offset " + Hex(span.signatureAt));
  const std::uint32_t sectionCount = span.sectionCount;
  const std::uint32_t optSize = span.optionalHeaderSize;
  PeHeaders h;
  h.optionalHeader = span.optionalHeaderAt;
  // At least 2 bytes are needed to read the magic.
  if (optSize < 2 || h.optionalHeader + std::uint64_t{optSize} > size)
    throw FormatError("its optional header (" + std::to_string(optSize) + " bytes) does not fit");
  const std::uint8_t* opt = data + h.optionalHeader;
  const std::uint16_t magic = ReadLE16(opt + kOptMagic);
  if (magic != kMagicPe32 && magic != kMagicPe32Plus)
    throw FormatError("its optional header's magic " + Hex(magic) + " is neither PE32 nor PE32+");
  h.pe32Plus = magic == kMagicPe32Plus;
  // The directory count sits later in PE32+, whose optional header has wider fields before it.
  const std::uint32_t countAt = h.pe32Plus ? kOptDirectoryCount64 : kOptDirectoryCount32;
  if (optSize < countAt + kDirectoryCountSize)
    throw FormatError("its optional header (" + std::to_string(optSize) +
                      " bytes) is too short for its own fields");
  h.sectionAlignment = ReadLE32(opt + kOptSectionAlignment);
  h.fileAlignment = ReadLE32(opt + kOptFileAlignment);
  h.sizeOfHeaders = ReadLE32(opt + kOptSizeOfHeaders);
  // Later code divides by these alignments (AlignUp), so zero must not pass.
  if (!PowerOfTwo(h.fileAlignment) || !PowerOfTwo(h.sectionAlignment) ||
      h.fileAlignment > 0x10000 || h.sectionAlignment < h.fileAlignment)
    throw FormatError("its alignments (file " + Hex(h.fileAlignment) + ", sections " +
                      Hex(h.sectionAlignment) + ") are not powers of two with sections >= file");
  // The count is clamped first, so the fit check below covers only the directories that will be
  // read.
  h.directoryCount = std::min<std::uint32_t>(ReadLE32(opt + countAt), kMaxDataDirectories);
  h.directories = h.optionalHeader + countAt + kDirectoryCountSize;
  if (countAt + kDirectoryCountSize + std::uint64_t{h.directoryCount} * kDataDirectorySize >
      optSize)
    throw FormatError("its " + std::to_string(h.directoryCount) +
                      " data directories do not fit in its optional header");
  // The section table follows the optional header by its declared size, not by its fixed layout.
  h.sectionTable = h.optionalHeader + optSize;
  if (h.sectionTable + std::uint64_t{sectionCount} * kSectionHeaderSize > size)
    throw FormatError("its table of " + std::to_string(sectionCount) +
                      " sections runs past its end");
  // imageEnd starts at the headers and grows to the furthest raw end: raw 0x400 with size 0x200
  // gives 0x600. Sections without raw data are skipped, their pointer meaningless.
  h.imageEnd = h.sizeOfHeaders;
  for (std::uint32_t i = 0; i < sectionCount; ++i) {
    const std::uint8_t* s = data + h.sectionTable + i * kSectionHeaderSize;
    PeSection section;
    // The name field is NUL-padded but need not be terminated; strnlen stops at its size.
    section.name.assign(reinterpret_cast<const char*>(s),
                        strnlen(reinterpret_cast<const char*>(s), kSectionNameSize));
    section.virtualSize = ReadLE32(s + kSectionVirtualSize);
    section.virtualAddress = ReadLE32(s + kSectionVirtualAddress);
    section.rawSize = ReadLE32(s + kSectionRawSize);
    section.rawPointer = ReadLE32(s + kSectionRawPointer);
    section.characteristics = ReadLE32(s + kSectionCharacteristics);
    if (section.rawSize)
      h.imageEnd =
          std::max<std::uint64_t>(h.imageEnd, std::uint64_t{section.rawPointer} + section.rawSize);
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
  // Below this count resourceRva stays 0, meaning no resources.
  if (h.directoryCount > kDirResource) {
    h.resourceRva = ReadLE32(data + h.Directory(kDirResource) + kDataDirectoryAddress);
    h.resourceSize = ReadLE32(data + h.Directory(kDirResource) + kDataDirectoryLength);
  }
  if (h.resourceRva) {
    // No break: when several sections cover the RVA, the last wins. A section's extent is the
    // larger of its virtual and raw sizes.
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
    // The directory must lie inside the section's raw data, the bytes a rebuild copies from the
    // file.
    if (std::uint64_t{h.resourceRva} - s.virtualAddress + h.resourceSize > s.rawSize)
      throw FormatError("its resource directory (RVA " + Hex(h.resourceRva) + ", " +
                        std::to_string(h.resourceSize) + " bytes) runs past the data of section '" +
                        s.name + "'");
  }
  return h;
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
    const std::size_t end =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, field_ + 4 - position_));
    AddWords(data, start);
    position_ += end - start;
    AddWords(data + end, size - end);
    return;
  }
  AddWords(data, size);
}

void PeChecksumSum::AddWords(const std::uint8_t* data, std::size_t size) {
  // An odd position means the previous piece ended mid-word, so this first byte is that word's
  // high byte.
  if (size && (position_ & 1)) {  // the high byte of a word begun before
    sum_ += std::uint64_t{*data++} << 8;
    --size;
    ++position_;
  }
  std::uint64_t sum = 0;
  std::size_t i = 0;
  // Little-endian words summed unfolded; an odd last byte is a word's low byte, its high byte from
  // the next piece or zero at the file's end.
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
  const PeHeaderSpan span = SpanPeHeaders(data, size);
  if (!span.fileHeader) return std::nullopt;
  // The field lies at the same offset in PE32 and PE32+; the declared optional header and the
  // bytes must both reach its end.
  const std::uint64_t field = std::uint64_t{span.optionalHeaderAt} + kOptCheckSum;
  if (span.optionalHeaderSize < kOptCheckSum + 4 || field + 4 > size) return std::nullopt;
  return static_cast<std::uint32_t>(field);
}

}  // namespace authoring
