/*
 * Converts between Windows-1252 bytes and UTF-8, with CodePoint and ByteFor as the two directions
 * of one mapping. Bytes below 0x80 and from 0xA0 up are their own code points; only 0x80 to 0x9F
 * go through kHigh. Cp1252ToUtf8 and Cp1252ToDisplay read bytes through CodePoint. Utf8ToCp1252
 * decodes UTF-8 and maps each character back through ByteFor, stopping at the first one it cannot
 * map.
 */
#include "Cp1252.h"

#include <cstdint>
#include <cstdio>

#include "Printable.h"
#include "authoring/Utf8.h"

namespace sfxtool {

namespace {

// Code points of the bytes 0x80 to 0x9F; the undefined five map to
// themselves.
constexpr char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t CodePoint(unsigned char b) {
  if (b >= 0x80 && b <= 0x9F) return kHigh[b - 0x80];
  return b;
}

std::optional<unsigned char> ByteFor(char32_t c) {
  // The reverse of CodePoint. The direct ranges are tried first, then a linear search of kHigh,
  // whose index plus 0x80 is the byte. For example, U+00E9 gives byte 0xE9, and a character found
  // nowhere gives nullopt.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == c) return static_cast<unsigned char>(0x80 + i);
  return std::nullopt;
}

}  // namespace

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) authoring::AppendUtf8(out, CodePoint(static_cast<unsigned char>(ch)));
  return out;
}

std::string Cp1252ToDisplay(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    const char32_t c = CodePoint(b);
    // The escape shows the file's own byte, not its code point. A C1 control therefore appears
    // exactly as it is stored.
    if (!IsPrintable(c)) {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02X", b);
      out += esc;
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      authoring::AppendUtf8(out, c);
    }
  }
  return out;
}

std::optional<std::string> Utf8ToCp1252(std::string_view text, std::string* bad) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const authoring::Utf8Char ch = authoring::DecodeUtf8(text, i);
    // A length of 0 is DecodeUtf8's failure. The lead byte chooses the message: either a byte that
    // can never start a UTF-8 sequence, or a broken sequence after a valid lead.
    if (ch.length == 0) {
      const auto lead = static_cast<unsigned char>(text[i]);
      if (bad)
        *bad = lead < 0xC2 || lead > 0xF4 ? "byte " + std::to_string(lead) + " is not UTF-8"
                                          : "invalid UTF-8 sequence";
      return std::nullopt;
    }
    const auto b = ByteFor(ch.c);
    if (!b) {
      // The offending character is copied as its UTF-8 bytes so the caller can quote it.
      if (bad) *bad = std::string(text.substr(i, ch.length));
      return std::nullopt;
    }
    out += static_cast<char>(*b);
    i += ch.length;
  }
  return out;
}

}  // namespace sfxtool
