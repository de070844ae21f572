// The manual page's option sections, written from the commands' option
// tables; the rest of the page is written by hand.
#pragma once

#include <optional>
#include <string>

namespace sfxtool {

// The heading of a command's option section: "PACK OPTIONS".
std::string OptionSectionTitle(const std::string& command);

// What the page holds under the heading ".SH <title>": its lines up to the
// next heading or the first .PP (the hand-written paragraphs that may
// follow a list); none when the page has no such heading.
std::optional<std::string> SectionText(const std::string& page, const std::string& title);

// The page with each command's option section written from its table. A
// ToolError when a command with options has no section, or a section is
// there twice or for no command with options: the page must then be
// mended by hand.
std::string WithOptionSections(const std::string& page);

}  // namespace sfxtool
