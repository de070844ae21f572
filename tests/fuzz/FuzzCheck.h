// Invariant checks for the fuzz targets: a broken invariant is reported and
// aborts, so libFuzzer keeps the input as a crash.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/Exceptions.h"

namespace fuzzcheck {

[[noreturn]] inline void Broken(const char* file, int line, const char* what,
                                const std::string& detail) {
  std::fprintf(stderr, "\n*** invariant broken at %s:%d: %s\n", file, line, what);
  if (!detail.empty()) std::fprintf(stderr, "    %s\n", detail.c_str());
  std::abort();
}

// Printable rendering of bytes for the report.
inline std::string Shown(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    }
  }
  return out;
}

inline std::int32_t LE32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
      static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace fuzzcheck

#define FUZZ_REQUIRE(cond, detail)                                         \
  do {                                                                     \
    if (!(cond)) ::fuzzcheck::Broken(__FILE__, __LINE__, #cond, (detail)); \
  } while (0)
