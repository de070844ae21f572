/*
 * Splits a roff manual page into its .SH sections and replaces the body of each section whose
 * title ends in " OPTIONS" with ManualOptions for the matching command. Sections scans the page
 * line by line. WithOptionSections copies the page in order and swaps only each option section's
 * body, the part between its heading line and its end. All text outside those bodies is copied as
 * it stands.
 */
#include "ManualPage.h"

#include <vector>

#include "CommandLine.h"
#include "Tool.h"

namespace sfxtool {

namespace {

constexpr char kHeading[] = ".SH ";
constexpr char kOptionsSuffix[] = " OPTIONS";

struct Section {
  std::string title;
  std::size_t from;  // the first byte after the heading's line
  std::size_t to;    // the first byte of the line that ends it
};

bool StartsWith(const std::string& text, std::size_t at, const std::string& prefix) {
  return text.compare(at, prefix.size(), prefix) == 0;
}

// Every section of the page, in order.
std::vector<Section> Sections(const std::string& page) {
  std::vector<Section> out;
  Section* open = nullptr;
  for (std::size_t at = 0; at < page.size();) {
    const std::size_t eol = page.find('\n', at);
    const std::size_t next = eol == std::string::npos ? page.size() : eol + 1;
    const std::string line = page.substr(at, (eol == std::string::npos ? page.size() : eol) - at);
    // A .PP ends the open section too, so hand-written paragraphs after an option list survive the
    // rewrite.
    if (open && (StartsWith(line, 0, kHeading) || line == ".PP")) {
      open->to = at;
      open = nullptr;
    }
    if (StartsWith(line, 0, kHeading)) {
      // The title is what follows ".SH ". "to" starts at the page's end, for a last section that
      // nothing closes.
      out.push_back({line.substr(sizeof kHeading - 1), next, page.size()});
      // The pointer into out is always cleared before the next push_back, so it is never used
      // after the vector has grown.
      open = &out.back();
    }
    at = next;
  }
  return out;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::string OptionSectionTitle(const std::string& command) {
  std::string title = command;
  // Only ASCII letters are upper-cased: "pack" gives "PACK OPTIONS".
  for (char& c : title)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return title + kOptionsSuffix;
}

std::optional<std::string> SectionText(const std::string& page, const std::string& title) {
  for (const Section& s : Sections(page))
    if (s.title == title) return page.substr(s.from, s.to - s.from);
  return std::nullopt;
}

std::string WithOptionSections(const std::string& page) {
  const std::vector<Section> sections = Sections(page);
  std::string out;
  std::size_t copied = 0;
  std::vector<std::string> written;
  for (const Section& s : sections) {
    if (!EndsWith(s.title, kOptionsSuffix)) continue;
    std::string text;
    for (const std::string& command : CommandNames())
      if (OptionSectionTitle(command) == s.title) text = ManualOptions(command);
    if (text.empty())
      throw ToolError(kExitUnusable, "section '" + s.title + "' is for no command with options");
    for (const std::string& done : written)
      if (done == s.title)
        throw ToolError(kExitUnusable, "section '" + s.title + "' is there twice");
    written.push_back(s.title);
    // Copies everything since the previous rewritten section up to this body, then the generated
    // body; copied then jumps past the old body.
    out += page.substr(copied, s.from - copied) + text;
    copied = s.to;
  }
  // Every command that has options must have had a section of its own.
  for (const std::string& command : CommandNames()) {
    const std::string title = OptionSectionTitle(command);
    bool found = false;
    for (const std::string& done : written) found = found || done == title;
    if (!found && !ManualOptions(command).empty())
      throw ToolError(kExitUnusable, "no section '" + title + "' (a line '" + kHeading + title +
                                         "') for the options of " + command);
  }
  return out + page.substr(copied);
}

}  // namespace sfxtool
