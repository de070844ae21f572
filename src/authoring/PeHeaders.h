// The headers of a PE image (32- or 64-bit), read from untrusted bytes:
// every field that locates something is checked before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Bytes.h"
#include "core/PeLayout.h"

namespace authoring {

// The layouts of PE images and of the resources they carry; the headers'
// own are the core's.
namespace pe {
using namespace core::pe;
}  // namespace pe

struct PeSection {
  std::string name;
  std::uint32_t virtualSize = 0;
  std::uint32_t virtualAddress = 0;
  std::uint32_t rawSize = 0;
  std::uint32_t rawPointer = 0;
  std::uint32_t characteristics = 0;
};

struct PeHeaders {
  bool pe32Plus = false;
  std::uint32_t optionalHeader = 0;  // file offset of the optional header
  std::uint32_t sectionTable = 0;    // file offset of the first section header
  std::uint32_t fileAlignment = 0;
  std::uint32_t sectionAlignment = 0;
  std::uint32_t sizeOfHeaders = 0;
  std::uint32_t directoryCount = 0;
  std::uint32_t directories = 0;  // file offset of the data directories
  std::vector<PeSection> sections;
  std::uint32_t resourceRva = 0;  // the resource directory; 0: none
  std::uint32_t resourceSize = 0;
  int resourceSection = -1;    // the section that holds it
  std::uint64_t imageEnd = 0;  // the end of the last section's raw data

  std::uint32_t ChecksumOffset() const { return optionalHeader + pe::kOptCheckSum; }
  // File offset of data directory `index`.
  std::uint32_t Directory(std::uint32_t index) const {
    return directories + index * pe::kDataDirectorySize;
  }
};

// The walk from the DOS header to the optional header, every step checked
// against the bytes at hand: the one place that finds the headers, for the
// full read below and the quick questions after it.
struct PeHeaderSpan {
  bool mz = false;                     // "MZ", and room for e_lfanew
  std::uint64_t signatureAt = 0;       // e_lfanew, as the DOS header says
  bool signature = false;              // "PE\0\0" lies there, inside the bytes
  bool fileHeader = false;             // and the file header after it
  std::uint32_t optionalHeaderAt = 0;  // these three: when fileHeader
  std::uint16_t sectionCount = 0;
  std::uint16_t optionalHeaderSize = 0;  // as the file header says: may run past the bytes
};

PeHeaderSpan SpanPeHeaders(const std::uint8_t* data, std::size_t size);

// The headers of the image that `data` begins with (`size` bytes of it; the
// section table must lie inside). Every field that locates something is
// checked; FormatError says what is wrong.
PeHeaders ReadPeHeaders(const std::uint8_t* data, std::size_t size);

// Whether `data` begins with something that claims to be a PE image (the
// "MZ" and "PE\0\0" signatures): the images to hold to the rules above.
bool LooksLikePe(const std::uint8_t* data, std::size_t size);

// The PE checksum of `image`, the 4 bytes at `checksumOffset` taken as zero.
std::uint32_t PeChecksum(const Bytes& image, std::uint32_t checksumOffset);

// The same checksum over a whole file handed over piece by piece (an
// installer: the image and the payload behind it), as Windows computes it
// over the file: the one's-complement sum of its 16-bit little-endian words,
// the checksum field's 4 bytes taken as zero, plus the file's length.
class PeChecksumSum {
 public:
  explicit PeChecksumSum(std::uint64_t checksumOffset) : field_(checksumOffset) {}
  void Add(const std::uint8_t* data, std::size_t size);
  std::uint32_t Finish() const;

 private:
  void AddWords(const std::uint8_t* data, std::size_t size);
  std::uint64_t field_;
  std::uint64_t position_ = 0;
  std::uint64_t sum_ = 0;  // unfolded: 2^31 bytes of words cannot overflow it
};

// The file offset of the checksum field of the image that `data` begins
// with, when it claims to be a PE image and its optional header holds one.
std::optional<std::uint32_t> PeChecksumField(const std::uint8_t* data, std::size_t size);

// "0x1F": offsets and numbers in messages.
std::string Hex(std::uint64_t v);

inline std::uint64_t AlignUp(std::uint64_t v, std::uint32_t a) { return (v + a - 1) / a * a; }

}  // namespace authoring
