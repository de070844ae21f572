// UTF-8 (a manifest's names and command) and the UTF-16 of the wide calls,
// converted here rather than by the system, so that the fake platform's
// runs convert as Windows does.
#pragma once

#include <string>
#include <string_view>

namespace folder {

// Empty when `text` is not valid UTF-8 (an overlong form, a surrogate, a
// code point above U+10FFFF, a cut sequence), as MB_ERR_INVALID_CHARS.
std::u16string WideFromUtf8(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string Utf8FromWide(std::u16string_view text);

}  // namespace folder
