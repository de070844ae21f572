// Declarations shared by the loader's modules: the offset table at the end
// of an installer, the setup-data identifier and the setup header record.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "FailureFlow.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

constexpr std::int32_t kPayloadTableSize = 40;

// Where a region read from the payload may end, when nothing limits it.
constexpr std::int64_t kNoRegionEnd = INT64_MAX;

// "rDlPtS02" followed by 0x87 0x65 0x56 0x78.
inline constexpr std::array<std::uint8_t, 12> kTableId = {0x72, 0x44, 0x6C, 0x50, 0x74, 0x53,
                                                          0x30, 0x32, 0x87, 0x65, 0x56, 0x78};

// "v111-32" followed by 0x1A.
inline constexpr std::array<std::uint8_t, 8> kSetupDataId = {0x76, 0x31, 0x31, 0x31,
                                                             0x2D, 0x33, 0x32, 0x1A};

// The offset table's fields, named once. F wraps each field's type: the
// loader reads them plain; the writer's overrides and its layout wrap them.
template <template <class> class F>
struct PayloadTableFields {
  F<std::array<std::uint8_t, 12>> TableId{};
  F<std::int32_t> TotalLength{};
  F<std::int32_t> ProgramOffset{};
  F<std::int32_t> ProgramPackedSize{};
  F<std::int32_t> ProgramSize{};
  F<std::uint32_t> ProgramAdler{};
  F<std::int32_t> SetupDataOffset{};
  F<std::int32_t> SecondaryDataOffset{};
};

template <class T>
using PlainField = T;

struct TPayloadTable : PayloadTableFields<PlainField> {};

// Little-endian fields, as every on-disk format here stores them.
inline std::uint16_t ReadLE16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t ReadLE32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline std::int32_t ReadLE32Signed(const std::uint8_t* p) {
  return static_cast<std::int32_t>(ReadLE32(p));
}

inline void WriteLE16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void WriteLE32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

TPayloadTable DecodePayloadTable(const std::uint8_t (&bytes)[kPayloadTableSize]);
void EncodePayloadTable(const TPayloadTable& table, std::uint8_t (&bytes)[kPayloadTableSize]);

// A counted string points at the characters of a heap block laid out as a
// 32-bit length, the characters and a zero byte; null means no string.
using CountedString = char*;

constexpr int kHeaderStringCount = 6;
constexpr int kHeaderFixedSize = 62;
// Declared size as on the 32-bit target: six 4-byte references and the fixed part.
constexpr int kHeaderRecordSize = 4 * kHeaderStringCount + kHeaderFixedSize;
constexpr int kNoStartupPromptByte = 60;
constexpr std::uint8_t kNoStartupPromptBit = 0x01;

struct THeaderRecord {
  CountedString Strings[kHeaderStringCount] = {};  // Strings[0] is InstallTitle
  std::uint8_t Fixed[kHeaderFixedSize] = {};

  const char* InstallTitle() const { return Strings[0]; }
  bool NoStartupPrompt() const { return (Fixed[kNoStartupPromptByte] & kNoStartupPromptBit) != 0; }
};

}  // namespace LOADER_CORE_FLOW
}  // namespace core
