// Text read from a file, on its way to a terminal or into JSON: a crafted
// file must not be able to move the cursor, retitle the window, reorder a
// line or break a JSON reader.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sfxtool {

// Whether a character may reach a terminal as it is: not a control character
// (C0, DEL, C1) nor one that reorders or breaks the line (the bidirectional
// controls, the line and paragraph separators).
bool IsPrintable(char32_t c);

// The character of UTF-8 text that starts at `at`, and its length in bytes;
// length 0 where the bytes are not well-formed UTF-8 (a stray or cut
// sequence, an overlong form, a surrogate, a value past U+10FFFF).
struct Utf8Char {
  char32_t c = 0;
  std::size_t length = 0;
};
Utf8Char DecodeUtf8(std::string_view text, std::size_t at);

void AppendUtf8(std::string& out, char32_t c);

// Bytes from a file that are meant as UTF-8, for a terminal line and for
// JSON alike: printable characters as they are; every byte of a character
// that is not printable, and every byte that is not well-formed UTF-8, as
// \xNN; a backslash as \\ so that no escape can be forged. The result is
// valid UTF-8.
std::string Utf8ToDisplay(std::string_view bytes);

}  // namespace sfxtool
