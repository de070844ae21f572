/*
 * Parses a command's arguments against its Option table, and writes the same table as help text
 * and as roff manual entries. Parse collects every option before applying any, so a usage error or
 * --help leaves no option half applied. Help and ManualEntries share Wrap. ManualEntries passes
 * each help text through RoffText, which marks option and value names, then through RoffLines,
 * which puts each sentence on its own source line.
 */
#include "Options.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace sfxtool {

namespace {

// `text` broken at its spaces into lines of at most `width`; a longer word
// has a line of its own.
std::vector<std::string> Wrap(const std::string& text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t at = 0; at < text.size();) {
    // find returns npos for the last word, and min turns that into the text's end.
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string word = text.substr(at, end - at);
    at = end + 1;
    // Runs of spaces give empty words, which are skipped.
    if (word.empty()) continue;
    // A new line starts only when the current one already holds a word, so a word wider than width
    // sits alone: Wrap("aa bbbbbb", 4) gives "aa" and "bbbbbb".
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  // Empty text still gives one empty line, so callers always get at least one line.
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsWordChar(char c) { return IsLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

// A name as roff sets it literally: every '-' a minus sign, which neither
// hyphenates nor turns into a dash.
std::string RoffName(const std::string& name) {
  std::string out;
  // In roff, "\e" prints a backslash.
  for (const char c : name) out += c == '-' ? "\\-" : c == '\\' ? "\\e" : std::string(1, c);
  return out;
}

// `text` for a roff text line: option names in bold, the value's name in
// italics, a '-' between two letters left a hyphen ("start-up") and every
// other one a minus sign.
std::string RoffText(const std::string& text, const char* value) {
  const std::string valueName = value ? value : "";
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    // An option name or value name counts only at the start of a word. A '.' before it also blocks
    // it, so "x.--y" stays plain text.
    const bool wordStart = i == 0 || !(IsWordChar(text[i - 1]) || text[i - 1] == '.');
    // Two dashes must be followed by a letter to start an option name, so "--" alone or "--5" stay
    // text.
    if (wordStart && text.compare(i, 2, "--") == 0 && i + 2 < text.size() &&
        IsLetter(text[i + 2])) {
      std::size_t end = i + 2;
      while (end < text.size() && IsWordChar(text[end])) ++end;
      out += "\\fB" + RoffName(text.substr(i, end - i)) + "\\fR";
      i = end;
      continue;
    }
    const std::size_t after = i + valueName.size();
    // The value's name must end at a non-word character. With FILE as the value, "FILE" and
    // "FILE." are set in italics and "FILES" is not.
    if (wordStart && !valueName.empty() && text.compare(i, valueName.size(), valueName) == 0 &&
        (after == text.size() || !IsWordChar(text[after]))) {
      out += "\\fI" + RoffName(valueName) + "\\fR";
      i = after;
      continue;
    }
    const char c = text[i];
    // A '-' between two letters, as in "start-up", stays a hyphen; in "-x" or "a -b" it becomes a
    // minus sign.
    const bool hyphen =
        i > 0 && i + 1 < text.size() && IsLetter(text[i - 1]) && IsLetter(text[i + 1]);
    if (c == '-' && !hyphen)
      out += "\\-";
    else if (c == '\\')
      out += "\\e";
    else
      out += c;
    ++i;
  }
  return out;
}

// Roff source lines for a paragraph: each sentence on a line of its own,
// wrapped; a line that would start with a control character is kept text.
std::string RoffLines(const std::string& text) {
  constexpr std::size_t kSourceWidth = 78;
  std::string out;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = from;
    for (;;) {
      // A sentence ends at ". " followed by a capital letter; a ". " before lower case or a digit,
      // as in "e.g. a", does not end one.
      end = text.find(". ", end);
      if (end == std::string::npos ||
          (end + 2 < text.size() && text[end + 2] >= 'A' && text[end + 2] <= 'Z'))
        break;
      end += 2;
    }
    // end then includes the period, and from then skips the space after it.
    end = end == std::string::npos ? text.size() : end + 1;
    for (const std::string& line : Wrap(text.substr(from, end - from), kSourceWidth))
      if (!line.empty()) out += (line[0] == '.' || line[0] == '\'' ? "\\&" : "") + line + "\n";
    from = end + 1;
  }
  return out;
}

}  // namespace

std::string Help(const std::string& intro, const std::vector<Option>& options,
                 const std::string& outro) {
  constexpr std::size_t kColumn = 25;  // where every option's text starts
  std::string out = intro + "\nOptions:\n";
  auto entry = [&](std::string left, const std::string& text) {
    // A left part that reaches the text column gets a line to itself, and the text starts on the
    // next line.
    if (left.size() >= kColumn) {
      out += left + "\n";
      left.clear();
    }
    for (const std::string& line : Wrap(text, kHelpWidth - kColumn)) {
      // Only the first wrapped line carries the option names; later lines are padded with spaces
      // only.
      left.resize(kColumn, ' ');
      out += left + line + "\n";
      left.clear();
    }
  };
  for (const Option& o : options) {
    std::string left = "  ";
    if (o.shortName) left += std::string("-") + o.shortName + ", ";
    left += std::string("--") + o.name;
    if (o.value) left += std::string(" ") + o.value;
    entry(left, o.help);
  }
  // -h, --help is listed last, outside the table, because Parse handles it itself.
  entry("  -h, --help", "this text");
  return out + "\n" + outro;
}

std::string ManualEntries(const std::vector<Option>& options) {
  std::string out;
  for (const Option& o : options) {
    std::vector<std::string> spellings;
    if (o.shortName) spellings.push_back(std::string("-") + o.shortName);
    spellings.push_back(std::string("--") + o.name);
    // .BI alternates bold and italics: each spelling, then its value's name
    // with the comma that parts it from the next one set upright.
    std::string head = o.value ? ".BI" : spellings.size() > 1 ? ".BR" : ".B";
    for (std::size_t k = 0; k < spellings.size(); ++k) {
      const bool last = k + 1 == spellings.size();
      head += " " + RoffName(spellings[k]);
      if (o.value)
        head += " \" " + RoffName(o.value) + (last ? "" : "\\fR, ") + "\"";
      else if (!last)
        head += " \", \"";
    }
    std::string text = o.help;
    // The manual gets the help text with a capital first letter and a closing period, followed by
    // the longer "more" text.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
      text[0] = static_cast<char>(text[0] - 'a' + 'A');
    if (text.empty() || text.back() != '.') text += '.';
    if (!o.more.empty()) text += " " + o.more;
    out += ".TP\n" + head + "\n" + RoffLines(RoffText(text, o.value));
  }
  return out;
}

Parsed Parse(const std::string& command, const std::vector<std::string>& args,
             const std::vector<Option>& options) {
  Parsed out;
  std::vector<std::pair<const Option*, std::string>> given;
  bool optionsEnded = false;
  // args[0] is the command's own name and is skipped.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-", anything not starting with '-', and every argument after "--" are positionals.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      out.positionals.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // --help anywhere sets the flag, but the arguments after it are still checked, so an unknown
    // option there is still an error.
    if (arg == "--help" || arg == "-h") {
      out.help = true;
      continue;
    }
    std::string name;
    std::optional<std::string> inlineValue;
    const Option* option = nullptr;
    // A long option may carry "=value". A short option is only ever "-x": never grouped, never
    // with an attached value.
    if (arg[1] == '-') {
      name = arg.substr(2);
      const auto eq = name.find('=');
      if (eq != std::string::npos) {
        inlineValue = name.substr(eq + 1);
        name.resize(eq);
      }
      // If two table entries share a name, the last match wins.
      for (const auto& o : options)
        if (name == o.name) option = &o;
    } else if (arg.size() == 2) {
      for (const auto& o : options)
        if (o.shortName == arg[1]) option = &o;
    }
    if (!option) throw UsageError(command, "unknown option '" + arg + "'");
    std::string value;
    if (option->value) {
      if (inlineValue) {
        value = *inlineValue;
      } else {
        // The next argument is taken as the value even when it starts with '-'.
        if (i + 1 >= args.size()) throw UsageError(command, "option '" + arg + "' needs a value");
        value = args[++i];
      }
    } else if (inlineValue) {
      throw UsageError(command, "option '--" + name + "' takes no value");
    }
    // A valued option that is not repeatable may appear only once; an option without a value may
    // be repeated freely.
    if (option->value && !option->repeatable)
      for (const auto& earlier : given)
        if (earlier.first == option)
          throw UsageError(command, std::string("option '--") + option->name + "' given twice");
    given.emplace_back(option, value);
  }
  // With --help no option is applied, so help is shown even when a given value is bad.
  if (out.help) return out;
  try {
    // Options are applied in command-line order, and a BadValue thrown by apply becomes a usage
    // error for the command.
    for (const auto& [option, value] : given) option->apply(value);
  } catch (const BadValue& e) {
    throw UsageError(command, e.what());
  }
  return out;
}

}  // namespace sfxtool
