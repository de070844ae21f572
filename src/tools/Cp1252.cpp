#include "Cp1252.h"

#include <cstdint>
#include <cstdio>

namespace sfxtool {

namespace {

// Code points of the bytes 0x80 to 0x9F; the undefined five map to
// themselves.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t CodePoint(unsigned char b) {
  if (b >= 0x80 && b <= 0x9F) return kHigh[b - 0x80];
  return b;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::optional<unsigned char> ByteFor(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == c) return static_cast<unsigned char>(0x80 + i);
  return std::nullopt;
}

}  // namespace

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) AppendUtf8(out, CodePoint(static_cast<unsigned char>(ch)));
  return out;
}

std::string Cp1252ToDisplay(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    const char32_t c = CodePoint(b);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02X", b);
      out += esc;
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

std::optional<std::string> Utf8ToCp1252(std::string_view text, std::string* bad) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int extra;
    char32_t c;
    if (lead < 0x80) {
      extra = 0;
      c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      c = lead & 0x07;
    } else {
      if (bad) *bad = "byte " + std::to_string(lead) + " is not UTF-8";
      return std::nullopt;
    }
    if (text.size() - i - 1 < static_cast<std::size_t>(extra)) {
      if (bad) *bad = "text ends inside a UTF-8 sequence";
      return std::nullopt;
    }
    for (int k = 1; k <= extra; ++k) {
      const auto cont = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((cont & 0xC0) != 0x80) {
        if (bad) *bad = "broken UTF-8 sequence";
        return std::nullopt;
      }
      c = (c << 6) | (cont & 0x3F);
    }
    // Overlong three- and four-byte forms, surrogates and values past U+10FFFF.
    if ((extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF)) {
      if (bad) *bad = "invalid UTF-8 sequence";
      return std::nullopt;
    }
    const auto b = ByteFor(c);
    if (!b) {
      if (bad) *bad = std::string(text.substr(i, static_cast<std::size_t>(extra) + 1));
      return std::nullopt;
    }
    out += static_cast<char>(*b);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

}  // namespace sfxtool
