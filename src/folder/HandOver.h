// The hand-over line a setup program receives from the loader, as wide
// text: its own name, then "/SL <installer> <setup data offset> <secondary
// data offset> <tail>", the installer quoted when it holds a space and one
// space always written before the tail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace folder {

struct HandOver {
  std::u16string installer;
  std::int32_t setupDataOffset = 0;
  std::int32_t secondaryDataOffset = 0;
  std::u16string tail;  // the installer's own parameters, unchanged
};

// Reads a whole command line (the program's own name first, quoted or
// not). False when it is no hand-over line.
bool ParseHandOver(std::u16string_view line, HandOver& out);

}  // namespace folder
