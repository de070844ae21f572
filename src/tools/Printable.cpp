/*
 * Turns bytes from a file or from the host into text that can go to a terminal or into JSON.
 * Escape reads the bytes one UTF-8 character at a time through authoring::DecodeUtf8. It copies
 * printable characters as they are and writes each byte of a malformed or non-printable character
 * as \xNN. Utf8ToDisplay and PathToDisplay both call Escape and differ only in whether a backslash
 * is doubled; PathToDisplay first converts host text to UTF-8.
 */
#include "Printable.h"

#include <climits>
#include <cstdio>

#include "authoring/Utf8.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace sfxtool {

namespace {

void AppendByteEscape(std::string& out, unsigned char b) {
  char esc[5];
  // Five bytes hold the four characters of \xNN and the terminating null, so snprintf never
  // truncates.
  std::snprintf(esc, sizeof esc, "\\x%02X", b);
  out += esc;
}

#ifdef _WIN32
constexpr bool kBackslashSeparates = true;
#else
constexpr bool kBackslashSeparates = false;
#endif

std::string Escape(std::string_view bytes, bool doubleBackslashes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const authoring::Utf8Char ch = authoring::DecodeUtf8(bytes, i);
    // A failed decode reports length 0; treating it as one byte escapes just that byte and still
    // moves the loop forward, so a bad sequence cannot stall it.
    const std::size_t length = ch.length ? ch.length : 1;
    if (ch.length == 0 || !IsPrintable(ch.c)) {
      for (std::size_t k = 0; k < length; ++k)
        AppendByteEscape(out, static_cast<unsigned char>(bytes[i + k]));
    } else if (ch.c == '\\' && doubleBackslashes) {
      out += "\\\\";
    } else {
      out.append(bytes.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace

bool IsPrintable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  if (c == 0x061C || c == 0x200E || c == 0x200F) return false;  // ALM, LRM, RLM
  if (c >= 0x2028 && c <= 0x202E) return false;                 // separators, embeddings, overrides
  if (c >= 0x2066 && c <= 0x2069) return false;                 // isolates
  return true;
}

std::string Utf8ToDisplay(std::string_view bytes) { return Escape(bytes, true); }

std::string HostToUtf8(std::string_view text) {
#ifdef _WIN32
  if (text.empty() || text.size() > INT_MAX / 4) return std::string(text);
  const int size = static_cast<int>(text.size());
  const int wide = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  if (wide <= 0) return std::string(text);
  std::wstring w(static_cast<std::size_t>(wide), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, w.data(), wide);
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string(text);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, out.data(), n, nullptr, nullptr);
  return out;
#else
  return std::string(text);
#endif
}

std::string PathToDisplay(std::string_view path) {
  // On Windows a backslash is a separator and stays single; elsewhere it is doubled, so a name
  // holding a backslash cannot forge an \xNN escape.
  return Escape(HostToUtf8(path), !kBackslashSeparates);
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
