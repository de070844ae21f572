#include "AddressFilter.h"

#include <array>

namespace folder {

namespace {

// One-byte opcodes whose ModRM byte can name a RIP-relative operand: moves,
// lea, arithmetic, compares and tests, the immediate groups, call/jmp
// through memory.
constexpr auto kTakesRipOperand = [] {
  std::array<bool, 256> t{};
  for (const std::uint8_t op :
       {0x01, 0x03, 0x09, 0x0B, 0x21, 0x23, 0x29, 0x2B, 0x31, 0x33, 0x38, 0x39, 0x3A, 0x3B, 0x63,
        0x80, 0x81, 0x83, 0x84, 0x85, 0x88, 0x89, 0x8A, 0x8B, 0x8D, 0xC6, 0xC7, 0xF6, 0xFF})
    t[op] = true;
  return t;
}();

bool RipModRm(std::uint8_t modrm) { return (modrm & 0xC7) == 0x05; }

// A 25-bit signed value, so that a near field stays near: the high byte of
// the result is 0x00 or 0xFF again.
void Convert(std::uint8_t* p, std::uint32_t end, bool decode) {
  if (p[3] != 0x00 && p[3] != 0xFF) return;
  std::uint32_t v =
      p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
  v = decode ? v - end : v + end;
  v &= 0x01FFFFFF;
  if (v & 0x01000000) v |= 0xFF000000;
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace

std::size_t AddressFilter::Run(std::uint8_t* data, std::size_t n, bool last) {
  std::size_t i = 0;
  for (;;) {
    // Short of the longest form, only the block's end tells how it reads.
    if (!last && n - i < kAddressFilterCarry + 1) break;
    if (n - i < 5) {
      i = n;
      break;
    }
    const std::size_t room = n - i;
    const std::uint8_t op = data[i];
    std::size_t field = 0;  // where the displacement begins, 0 for none
    std::size_t seen = 0;   // the last byte after op that was looked at
    if (op == 0xE8) {
      field = 1;
    } else if (op == 0x0F) {
      seen = 2;
      const std::uint8_t op2 = data[i + 1];
      if (room >= 7 && op2 != 0x0F && op2 != 0x38 && op2 != 0x3A && (op2 & 0xF0) != 0x80 &&
          RipModRm(data[i + 2]))
        field = 3;
    } else if (kTakesRipOperand[op]) {
      seen = 1;
      if (room >= 6 && RipModRm(data[i + 1])) field = 2;
    }
    const std::uint32_t pos = at_ + static_cast<std::uint32_t>(i);
    if (field != 0 && pos + field >= free_) {
      Convert(data + i + field, pos + static_cast<std::uint32_t>(field) + 4, decode_);
      i += field + 4;
      free_ = at_ + static_cast<std::uint32_t>(i);
      continue;
    }
    if (pos + seen + 1 > free_) free_ = pos + static_cast<std::uint32_t>(seen) + 1;
    ++i;
  }
  at_ += static_cast<std::uint32_t>(i);
  return i;
}

}  // namespace folder
