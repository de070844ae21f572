/*
 * Converts between UTF-8 and UTF-16 one code point at a time: DecodeUtf8 checks and decodes a
 * single sequence, AppendUtf8 encodes one, and the two converters loop over them. Utf8ToUtf16
 * rejects the whole text at the first bad sequence, while Utf16ToUtf8 never fails and turns an
 * unpaired surrogate into U+FFFD.
 */
#include "Utf8.h"

namespace authoring {

Utf8Char DecodeUtf8(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length;
  char32_t c;
  if (lead < 0x80) return {lead, 1};
  // Leads 0xC0 and 0xC1 could only start an overlong two-byte form, and 0xF5 and above only values
  // past U+10FFFF, so both fall to the rejecting branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
  } else {
    return {};
  }
  if (text.size() - at < length) return {};
  for (std::size_t k = 1; k < length; ++k) {
    const auto cont = static_cast<unsigned char>(text[at + k]);
    if ((cont & 0xC0) != 0x80) return {};
    c = (c << 6) | (cont & 0x3F);
  }
  // Catches the overlong and out-of-range forms the lead byte alone cannot: E0 80 80 decodes to 0,
  // below 0x800, and is rejected, as is ED A0 80 (U+D800).
  if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
      (c >= 0xD800 && c <= 0xDFFF))
    return {};
  return {c, length};
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::optional<std::u16string> Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char ch = DecodeUtf8(s, i);
    if (ch.length == 0) return std::nullopt;
    if (ch.c >= 0x10000) {
      const char32_t v = ch.c - 0x10000;
      // The code point is split into a surrogate pair: U+1F600 gives v = 0xF600, so 0xD83D then
      // 0xDE00.
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(ch.c));
    }
    i += ch.length;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
    else if (cp >= 0xD800 && cp < 0xE000)
      cp = 0xFFFD;
    AppendUtf8(out, cp);
  }
  return out;
}

}  // namespace authoring
