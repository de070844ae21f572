/*
 * Builds the byte images and fake-platform states that tests start from: seeded program bytes, a
 * two-block installer spec, a minimal PE32 loader and the certificate table that signing adds.
 * SetSecurityDirectory and AppendSignature write at the offset PeLoaderBytes lays out, so they
 * need a file that starts with its header.
 */
#include "Fixtures.h"

#include <cstring>

#include "core/Struct.h"

namespace fixtures {

authoring::Bytes ProgramBytes(std::size_t size, unsigned seed) {
  authoring::Bytes out(size);
  // The seed is spread by a multiply before the steps, so equal seeds always give equal bytes.
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    // Mostly a small alphabet with runs, like machine code and tables.
    std::uint8_t b = static_cast<std::uint8_t>((state >> 16) & 0x1F);
    // When the state's top five bits are zero, about one step in 32, a full byte replaces the
    // 0..31 value; bytes 0 to 7 of every 64 (index 70: 70 % 64 = 6) stay zero.
    if ((state >> 27) == 0) b = static_cast<std::uint8_t>(state >> 8);
    out[i] = (i % 64 < 8) ? 0 : b;
  }
  if (size >= 2) {
    out[0] = 'M';
    out[1] = 'Z';
  }
  return out;
}

authoring::InstallerSpec SoundSpec(std::size_t programSize, const std::string& title,
                                   bool noStartupPrompt) {
  authoring::InstallerSpec spec;
  spec.loader = authoring::Bytes(1024, 0xCC);
  spec.loader[0] = 'M';
  spec.loader[1] = 'Z';
  spec.secondary = authoring::Bytes(300, 0x5A);
  spec.program = ProgramBytes(programSize);
  authoring::BlockSpec header;
  header.data = authoring::EncodeHeaderRecord(
      {title, "Editeur", "1.0", "https://example.invalid/", "Notes", ""}, {}, noStartupPrompt);
  spec.blocks.push_back(header);
  authoring::BlockSpec more;
  more.data = authoring::Bytes(500, 0x42);
  spec.blocks.push_back(more);
  return spec;
}

namespace {
constexpr std::size_t kPeOffset = 0x40;
constexpr std::size_t kOptionalHeader = kPeOffset + 24;
// The security entry is data directory 4: 0x58 + 96 + 8 * 4 = 216, so the file needs at least 224
// bytes.
constexpr std::size_t kSecurityEntry = kOptionalHeader + 96 + 8 * 4;
}  // namespace

authoring::Bytes PeLoaderBytes(std::size_t size) {
  authoring::Bytes b(size, 0);
  b[0] = 'M';
  b[1] = 'Z';
  core::WriteLE32(&b[0x3C], kPeOffset);
  std::memcpy(&b[kPeOffset], "PE\0\0", 4);
  b[kPeOffset + 4] = 0x4C;  // i386
  b[kPeOffset + 5] = 0x01;
  b[kPeOffset + 20] = 224;    // SizeOfOptionalHeader
  b[kOptionalHeader] = 0x0B;  // PE32
  b[kOptionalHeader + 1] = 0x01;
  core::WriteLE32(&b[kOptionalHeader + 92], 16);  // NumberOfRvaAndSizes
  return b;
}

void SetSecurityDirectory(authoring::Bytes& file, std::uint32_t offset, std::uint32_t size) {
  core::WriteLE32(&file[kSecurityEntry], offset);
  core::WriteLE32(&file[kSecurityEntry + 4], size);
}

void AppendSignature(authoring::Bytes& file, std::uint32_t padding, std::uint32_t certificateSize) {
  file.insert(file.end(), padding, 0);
  // The table starts after the padding: padding 6 on a 1234-byte file puts it at 1240.
  const auto offset = static_cast<std::uint32_t>(file.size());
  for (std::uint32_t i = 0; i < certificateSize; ++i)
    file.push_back(static_cast<std::uint8_t>(0x30 + i % 7));
  SetSecurityDirectory(file, offset, certificateSize);
}

OpenedFile::OpenedFile(const authoring::Bytes& bytes, const std::string& path) {
  // The bytes go into the fake's map before the open, so the path exists when opened.
  p.files[path] = bytes;
  f = core::ByteFileOpen(p, path);
}

void Install(fake::FakePlatform& p, const authoring::Bytes& installer) {
  p.files[p.moduleFileName] = installer;
}

}  // namespace fixtures
