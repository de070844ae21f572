// Joining raw deflate streams that were compressed independently into one
// stream, as parallel compressors do: every part but the last loses its
// final-block mark and gains an empty stored block, which brings the next
// part to a byte boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace authoring {

// Where a complete raw deflate stream ends, in bits from its first byte: the
// header of its final block, and the first bit after that block.
struct DeflateEnd {
  std::uint64_t finalHeaderBit = 0;
  std::uint64_t endBit = 0;
};

// Walks the blocks of a raw deflate stream, decoding their codes but
// producing no output. Throws std::runtime_error when the stream is
// malformed or ends before its final block does.
DeflateEnd WalkDeflate(const std::uint8_t* data, std::size_t size);

// Appends the complete raw deflate stream `part` to `out` so that another
// stream can follow it: its final block made non-final, then an empty
// stored block. The stream is walked first (WalkDeflate).
void AppendNonFinal(std::vector<std::uint8_t>& out, const std::uint8_t* part, std::size_t size);

}  // namespace authoring
