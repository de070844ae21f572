// The bytes the installer writer works on, and the failure that says an
// input's bytes are wrong.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace authoring {

using Bytes = std::vector<std::uint8_t>;

// What is wrong with an input file (an image, an icon file, an argument):
// the message names it, for a refusal or a verdict.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Little-endian fields appended to a buffer being built.
inline void Add16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Add32(Bytes& b, std::uint32_t v) {
  Add16(b, v);
  Add16(b, v >> 16);
}

}  // namespace authoring
