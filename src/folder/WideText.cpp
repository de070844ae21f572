/*
 * Converts between UTF-8 and UTF-16 by hand, each function walking its input one code point at a
 * time. WideFromUtf8 refuses the whole text, returning empty, at the first invalid sequence.
 * Utf8FromWide never fails: it replaces each unpaired surrogate with U+FFFD.
 */
#include "folder/WideText.h"

#include <cstdint>

namespace folder {

std::u16string WideFromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    std::uint32_t cp = 0;
    std::size_t n = 0;
    std::uint32_t least = 0;
    // The lead byte gives the sequence length and the least code point that length may carry; for
    // example, 0xC3 gives n=2, cp=3, least=0x80.
    if (b < 0x80) {
      cp = b, n = 1;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F, n = 2, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F, n = 3, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07, n = 4, least = 0x10000;
    } else {
      return {};
    }
    // A sequence cut short by the end of the text.
    if (text.size() - i < n) return {};
    for (std::size_t k = 1; k < n; ++k) {
      const auto c = static_cast<std::uint8_t>(text[i + k]);
      if ((c & 0xC0) != 0x80) return {};
      cp = cp << 6 | (c & 0x3F);
    }
    // Refuses overlong forms (C0 80 decodes to 0, below 0x80), surrogates and anything past
    // U+10FFFF.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return {};
    if (cp >= 0x10000) {
      // U+1F600 becomes 0xF600 here, then the pair D83D DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

std::string Utf8FromWide(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t cp = text[i];
    // Only a high surrogate followed by a low one is joined; a lone one of either kind falls to
    // the next branch.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | cp >> 6));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | cp >> 12));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | cp >> 18));
      out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace folder
