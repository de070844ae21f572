// Icon files (.ico): every image read and checked before it joins a stub.
#pragma once

#include <cstdint>
#include <vector>

#include "Bytes.h"

namespace authoring {

namespace pe {

// Icon files (.ico) and icon groups: a 6-byte header (0, type 1, count), then
// 16-byte entries in the file (image size and offset) and 14-byte entries in
// a group (image size and the RT_ICON number). An image is a PNG or a
// bitmap (BITMAPINFOHEADER, twice the height: colours then mask).
constexpr std::uint32_t kIconHeaderSize = 6;
constexpr std::uint32_t kIconHeaderType = 2;
constexpr std::uint32_t kIconHeaderCount = 4;
constexpr std::uint32_t kIconFileEntrySize = 16;
constexpr std::uint32_t kIconGroupEntrySize = 14;
// Entry fields, the same in both up to the image's size.
constexpr std::uint32_t kIconEntryPlanes = 4;
constexpr std::uint32_t kIconEntryBitCount = 6;
constexpr std::uint32_t kIconEntryBytes = 8;
constexpr std::uint32_t kIconFileEntryOffset = 12;
constexpr std::uint32_t kIconGroupEntryId = 12;
constexpr std::uint16_t kIconType = 1;
constexpr std::uint16_t kCursorType = 2;
constexpr std::uint32_t kBitmapHeaderSize = 40;
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t kPngHeaderEnd = 8 + 8 + 13;  // signature, IHDR length and type, IHDR

}  // namespace pe

struct IconImage {
  int width = 0;  // 1 to 256
  int height = 0;
  std::uint8_t colorCount = 0;
  std::uint16_t planes = 1;
  std::uint16_t bitCount = 0;
  bool png = false;
  Bytes data;  // the PNG, or the bitmap from its header on
};

// Every image of an .ico file, checked: FormatError says what is wrong.
std::vector<IconImage> ReadIcoFile(const Bytes& file);

}  // namespace authoring
