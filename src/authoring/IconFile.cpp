/*
 * Reads an .ico file into checked IconImage values, so that a bad file fails with a FormatError
 * that names the image and the numbers involved. First the header and the directory are checked
 * against the file's size, and then each entry's bytes. Each image is recognised as a PNG by its
 * signature, and otherwise treated as a bitmap. Its dimensions must agree with the directory, and
 * a missing bit count is filled in from the image itself. Each image's bytes are copied out into
 * its own IconImage.
 */
#include "IconFile.h"

#include <cstring>
#include <string>

#include "core/Struct.h"

namespace authoring {

namespace {

using namespace pe;

using core::ReadLE16;
using core::ReadLE32;

// PNG stores its IHDR width and height big-endian, unlike the little-endian icon directory.
std::uint32_t GetBig32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The bytes a bitmap image needs: header, palette, colour rows, mask rows.
std::uint64_t BitmapBytes(std::uint32_t headerSize, int width, int height, int bits,
                          std::uint32_t colorsUsed) {
  // Up to 8 bits per pixel, a colour count of 0 means the full palette, 1 << bits. Above 8, only
  // the stated count is used.
  const std::uint64_t palette = bits <= 8 ? (colorsUsed ? colorsUsed : 1u << bits) : colorsUsed;
  // Each row is padded to a multiple of 4 bytes.
  const auto stride = [&](int b) { return (static_cast<std::uint64_t>(width) * b + 31) / 32 * 4; };
  // The mask has one bit per pixel. A 32x32 4-bit image with no colour count needs 40 + 16 * 4 +
  // (16 + 4) * 32 = 744 bytes.
  return headerSize + palette * 4 + (stride(bits) + stride(1)) * static_cast<std::uint64_t>(height);
}

}  // namespace

std::vector<IconImage> ReadIcoFile(const Bytes& f) {
  if (f.size() < kIconHeaderSize)
    throw FormatError("it is " + std::to_string(f.size()) +
                      " bytes long, shorter than an icon file's 6-byte header");
  const std::uint16_t type = ReadLE16(&f[kIconHeaderType]);
  // Reserved must be 0. A type of 2 passes this test so that the next line can name it a cursor.
  if (ReadLE16(&f[0]) != 0 || (type != kIconType && type != kCursorType))
    throw FormatError("it is not an icon file (it does not begin with 00 00 01 00)");
  if (type == kCursorType) throw FormatError("it is a cursor file, not an icon file");
  const std::uint32_t count = ReadLE16(&f[kIconHeaderCount]);
  if (count == 0) throw FormatError("it holds no images");
  // Computed in 64 bits, and checked before any entry is read, so every entry pointer below lies
  // inside the file.
  if (kIconHeaderSize + std::uint64_t{count} * kIconFileEntrySize > f.size())
    throw FormatError("its directory of " + std::to_string(count) + " images runs past its end (" +
                      std::to_string(f.size()) + " bytes)");
  std::vector<IconImage> images;
  std::uint64_t claimed = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* e = &f[kIconHeaderSize + i * kIconFileEntrySize];
    const std::string what = "image " + std::to_string(i + 1);
    IconImage image;
    // A directory width or height of 0 stands for 256.
    image.width = e[0] ? e[0] : 256;
    image.height = e[1] ? e[1] : 256;
    image.colorCount = e[2];
    image.planes = ReadLE16(e + kIconEntryPlanes);
    image.bitCount = ReadLE16(e + kIconEntryBitCount);
    const std::uint32_t size = ReadLE32(e + kIconEntryBytes),
                        offset = ReadLE32(e + kIconFileEntryOffset);
    if (size == 0) throw FormatError(what + " is empty");
    // Written so that offset + size cannot overflow: offset is checked first, then size against
    // what remains.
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
    // The IHDR chunk must follow the signature at once, with its type at byte 12, width at 16,
    // height at 20, bit depth at 24 and colour type at 25.
    if (size >= sizeof kPngSignature && std::memcmp(d, kPngSignature, sizeof kPngSignature) == 0) {
      if (size < kPngHeaderEnd || std::memcmp(d + 12, "IHDR", 4) != 0)
        throw FormatError(what + " is a PNG without its IHDR header");
      const std::uint32_t w = GetBig32(d + 16), h = GetBig32(d + 20);
      if (w != static_cast<std::uint32_t>(image.width) ||
          h != static_cast<std::uint32_t>(image.height))
        throw FormatError(what + " is a " + std::to_string(w) + "x" + std::to_string(h) +
                          " PNG, but the directory says " + dims);
      // Channels per PNG colour type: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA. Types 1
      // and 5 give 0, which leaves bitCount 0.
      static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
      const int colourType = d[25];
      if (image.bitCount == 0 && colourType < 7)
        image.bitCount = static_cast<std::uint16_t>(d[24] * kChannels[colourType]);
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
      // A bitmap in an icon stores twice the image height, colour rows then mask rows, so a 32x32
      // entry needs a height of 64.
      if (w != image.width || h != 2 * image.height)
        throw FormatError(what + " is a " + std::to_string(w) + "x" + std::to_string(h / 2) +
                          " bitmap, but the directory says " + dims);
      if (ReadLE16(d + 12) != 1 ||
          (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
        throw FormatError(what + " is a bitmap of " + std::to_string(bits) +
                          " bits per pixel, which an icon cannot have");
      const std::uint32_t used = ReadLE32(d + 32);
      // Only palette images are limited to 256 colours. Above 8 bits the count just adds to the
      // size needed.
      if (used > 256 && bits <= 8)
        throw FormatError(what + " claims " + std::to_string(used) + " palette colours");
      const std::uint64_t need = BitmapBytes(headerSize, image.width, image.height, bits, used);
      if (need > size)
        throw FormatError(what + " is " + std::to_string(size) + " bytes, but a " + dims + " " +
                          std::to_string(bits) + "-bit bitmap needs " + std::to_string(need));
      if (image.bitCount == 0) image.bitCount = static_cast<std::uint16_t>(bits);
    }
    // A plane count of 0 in the directory is stored as 1.
    if (image.planes == 0) image.planes = 1;
    image.data.assign(d, d + size);
    images.push_back(std::move(image));
  }
  return images;
}

}  // namespace authoring
