// Windows-1252, the code page of every text in an installer, to and from
// UTF-8 for the host's terminal and command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sfxtool {

// Every byte maps to one character; the five bytes that Windows-1252 leaves
// undefined map to the C1 controls of the same value, as Windows does.
std::string Cp1252ToUtf8(std::string_view bytes);

// For a terminal line: as Cp1252ToUtf8, with control characters (C0, DEL
// and C1) and backslashes written as \xNN and \\ so nothing can move the
// cursor or hide a byte.
std::string Cp1252ToDisplay(std::string_view bytes);

// UTF-8 text to Windows-1252. Empty when the text is not valid UTF-8 or
// holds a character Windows-1252 cannot represent; `bad` then names the
// first offending character.
std::optional<std::string> Utf8ToCp1252(std::string_view text, std::string* bad = nullptr);

}  // namespace sfxtool
