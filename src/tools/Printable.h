// Text read from a file, on its way to a terminal or into JSON: a crafted
// file must not be able to move the cursor, retitle the window, reorder a
// line or break a JSON reader.
#pragma once

#include <string>
#include <string_view>

#include "authoring/Identity.h"

namespace sfxtool {

// Whether a character may reach a terminal as it is: not a control character
// (C0, DEL, C1) nor one that reorders or breaks the line (the bidirectional
// controls, the line and paragraph separators).
bool IsPrintable(char32_t c);

// Bytes from a file that are meant as UTF-8, for a terminal line and for
// JSON alike: printable characters as they are; every byte of a character
// that is not printable, and every byte that is not well-formed UTF-8, as
// \xNN; a backslash as \\ so that no escape can be forged. The result is
// valid UTF-8.
std::string Utf8ToDisplay(std::string_view bytes);

// Text of the host (a path from the command line or the file system) as
// UTF-8: as it is on POSIX, whatever bytes it holds; converted from the ANSI
// code page on Windows.
std::string HostToUtf8(std::string_view text);

// A path for a terminal line or a message: HostToUtf8, then as
// Utf8ToDisplay, but on Windows, where a backslash separates folders and is
// never part of a name, backslashes stay single.
std::string PathToDisplay(std::string_view path);

// The identity's strings are the file's bytes: made printable once, for
// every report.
void MakePrintable(authoring::Identity& id);

}  // namespace sfxtool
