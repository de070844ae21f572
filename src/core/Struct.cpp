/*
 * Converts the 40-byte offset table at an installer's end to and from its fields: the 12-byte
 * identifier is copied as it stands, then seven little-endian 32-bit fields follow, four bytes
 * apart, from byte 12 to byte 36.
 */
#include "Struct.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

TPayloadTable DecodePayloadTable(const std::uint8_t (&bytes)[kPayloadTableSize]) {
  TPayloadTable t;
  std::memcpy(t.TableId.data(), bytes, t.TableId.size());
  // Signed fields keep their bit pattern both ways: bytes FF FF FF FF decode to -1, which encodes
  // back to the same four bytes.
  t.TotalLength = ReadLE32Signed(bytes + 12);
  t.ProgramOffset = ReadLE32Signed(bytes + 16);
  t.ProgramPackedSize = ReadLE32Signed(bytes + 20);
  t.ProgramSize = ReadLE32Signed(bytes + 24);
  t.ProgramAdler = ReadLE32(bytes + 28);
  t.SetupDataOffset = ReadLE32Signed(bytes + 32);
  t.SecondaryDataOffset = ReadLE32Signed(bytes + 36);
  return t;
}

void EncodePayloadTable(const TPayloadTable& t, std::uint8_t (&bytes)[kPayloadTableSize]) {
  std::memcpy(bytes, t.TableId.data(), t.TableId.size());
  WriteLE32(bytes + 12, static_cast<std::uint32_t>(t.TotalLength));
  WriteLE32(bytes + 16, static_cast<std::uint32_t>(t.ProgramOffset));
  WriteLE32(bytes + 20, static_cast<std::uint32_t>(t.ProgramPackedSize));
  WriteLE32(bytes + 24, static_cast<std::uint32_t>(t.ProgramSize));
  WriteLE32(bytes + 28, t.ProgramAdler);
  WriteLE32(bytes + 32, static_cast<std::uint32_t>(t.SetupDataOffset));
  WriteLE32(bytes + 36, static_cast<std::uint32_t>(t.SecondaryDataOffset));
}

}  // namespace LOADER_CORE_FLOW
}  // namespace core
