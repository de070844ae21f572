// The x86-64 address filter of a folder's LZMA2 data: the 32-bit
// displacements of calls and of RIP-relative operands become absolute
// positions in the block, so that every use of one function or one datum
// reads the same four bytes and the codec finds them as repeats. Plain x86
// filters convert calls and jumps only; most of x86-64 code's addresses are
// RIP-relative loads, stores and compares.
//
// The filter is its own inverse's mirror: it decides where a field lies
// from bytes it never changes, so that the reader, undoing it, makes the
// same decisions. A field is converted only where its high byte is 0x00 or
// 0xFF (a near target; anything else is left as it is, as data must be) and
// stays so after conversion; no field begins on a byte that an earlier
// decision looked at.
#pragma once

#include <cstddef>
#include <cstdint>

namespace folder {

// Bytes a call may leave to the next (the longest form is 9 bytes).
constexpr std::size_t kAddressFilterCarry = 8;

class AddressFilter {
 public:
  enum class Direction { kEncode, kDecode };
  explicit AddressFilter(Direction d) : decode_(d == Direction::kDecode) {}

  // Converts data[0, n) in place, data being the block's bytes from where
  // the last call stopped. Returns how many leading bytes are done; the
  // others (at most kAddressFilterCarry) go first in the next call. With
  // `last` the block ends at n and every byte is done.
  std::size_t Run(std::uint8_t* data, std::size_t n, bool last);

 private:
  bool decode_;
  std::uint32_t at_ = 0;    // block offset of data[0]
  std::uint32_t free_ = 0;  // block offset from which a field may begin
};

}  // namespace folder
