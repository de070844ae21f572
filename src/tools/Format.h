// How the tool's messages and reports write numbers and places.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sfxtool {

std::string Hex32(std::uint32_t v);                          // 0x0D4202F9
std::string HexBytes(const std::uint8_t* p, std::size_t n);  // 78 DA
std::string At(std::int64_t offset);                         // at offset 1062397

}  // namespace sfxtool
