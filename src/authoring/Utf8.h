// UTF-8, one decoder and one encoder for the writer (the version
// resource's UTF-16 texts) and the tool (terminal lines, JSON, Windows-1252).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace authoring {

// The character of UTF-8 text that starts at `at`, and its length in bytes;
// length 0 where the bytes are not well-formed UTF-8 (a stray or cut
// sequence, an overlong form, a surrogate, a value past U+10FFFF).
struct Utf8Char {
  char32_t c = 0;
  std::size_t length = 0;
};
Utf8Char DecodeUtf8(std::string_view text, std::size_t at);

void AppendUtf8(std::string& out, char32_t c);

// UTF-8 to UTF-16; nullopt for anything that is not well-formed UTF-8.
std::optional<std::u16string> Utf8ToUtf16(std::string_view s);

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);

}  // namespace authoring
