// Checksummed blocks: a 16-byte header with its own Adler-32, then the data,
// stored or deflated.
#pragma once

#include <cstdint>

#include "core/ByteFile.h"
#include "core/FailureFlow.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

constexpr std::int32_t kBlockHeaderSize = 16;
// The PackedSize of a block whose data follow the header as they are.
constexpr std::int32_t kStoredBlock = -1;
// No deflate stream yields more than 1032 bytes for each byte it holds: a
// block that claims more is damaged before anything is allocated for it.
constexpr std::int64_t kMaxDeflateRatio = 1032;

struct TBlockHeader {
  std::uint32_t HeaderAdler;
  std::int32_t PackedSize;  // kStoredBlock, or the zlib stream's length
  std::int32_t UnpackedSize;
  std::uint32_t DataAdler;
};

// Reads a block's header at f's position as the format stores it: 4 bytes
// of HeaderAdler, then the 12 bytes it covers. Returns whether HeaderAdler
// matches them; nothing else is checked. `computed`, when given, receives
// their Adler-32.
bool ReadBlockHeader(ByteFile& f, TBlockHeader& header, std::uint32_t* computed = nullptr);

// Reads one block at f's position into buffer, which holds count bytes, and
// fills all of it. Any disagreement between header, count and data is
// EZlibDataError: a stream that inflates to fewer or more bytes than count
// included, whatever its Adler-32.
void ReadCheckedBlock(ByteFile& f, void* buffer, std::int32_t count);

}  // namespace LOADER_CORE_FLOW
}  // namespace core
