/*
 * Formats numbers and places for messages: a 32-bit value as 0x and eight upper-case hex digits,
 * bytes as space-separated upper-case pairs, an offset in decimal.
 */
#include "Format.h"

#include <cstdio>

namespace sfxtool {

std::string Hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

std::string HexBytes(const std::uint8_t* p, std::size_t n) {
  std::string out;
  char buf[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", p[i]);
    out += buf;
  }
  return out;
}

std::string At(std::int64_t offset) { return "at offset " + std::to_string(offset); }

}  // namespace sfxtool
