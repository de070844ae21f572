#include "Printable.h"

#include <cstdio>

#include "authoring/Utf8.h"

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

std::string Utf8ToDisplay(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const authoring::Utf8Char ch = authoring::DecodeUtf8(bytes, i);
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

void MakePrintable(authoring::Identity& id) {
  if (id.executionLevel) id.executionLevel = Utf8ToDisplay(*id.executionLevel);
  id.iconGroup = Utf8ToDisplay(id.iconGroup);
  if (id.version)
    for (auto& [key, value] : id.version->strings) {
      key = Utf8ToDisplay(key);
      value = Utf8ToDisplay(value);
    }
}

}  // namespace sfxtool
