#include "Printable.h"

#include <cstdio>

namespace sfxtool {

namespace {

void AppendByteEscape(std::string& out, unsigned char b) {
  char esc[5];
  std::snprintf(esc, sizeof esc, "\\x%02X", b);
  out += esc;
}

}  // namespace

bool IsPrintable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  if (c == 0x061C || c == 0x200E || c == 0x200F) return false;  // ALM, LRM, RLM
  if (c >= 0x2028 && c <= 0x202E) return false;  // separators, embeddings, overrides
  if (c >= 0x2066 && c <= 0x2069) return false;  // isolates
  return true;
}

Utf8Char DecodeUtf8(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length;
  char32_t c;
  if (lead < 0x80) return {lead, 1};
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

std::string Utf8ToDisplay(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Utf8Char ch = DecodeUtf8(bytes, i);
    const std::size_t length = ch.length ? ch.length : 1;
    if (ch.length == 0 || !IsPrintable(ch.c)) {
      for (std::size_t k = 0; k < length; ++k)
        AppendByteEscape(out, static_cast<unsigned char>(bytes[i + k]));
    } else if (ch.c == '\\') {
      out += "\\\\";
    } else {
      out.append(bytes.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace sfxtool
