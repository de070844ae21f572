// A command's options: how each is spelled, its entry in --help and in the
// manual page, and what it does with its value; the parser, the help text
// and the manual's option list that one table drives.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Tool.h"

namespace sfxtool {

// One option of a command. Adding an option is one row in its command's
// table; the row's `apply` carries the value into the command's settings.
struct Option {
  const char* name;   // the long name without its dashes
  char shortName;     // 0: none
  const char* value;  // the value's name in --help; null: a flag, which takes none
  std::string help;   // its text in --help, one paragraph that Help wraps
  bool repeatable;    // may be given more than once (flags always may)
  std::function<void(const std::string& value)> apply;
  // Sentences that the manual page adds after `help`: detail too long for
  // --help. Plain text, as `help` is.
  std::string more = {};
};

// A value that an option's `apply` refuses; the message says why.
class BadValue : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command line that a command refuses: exit code 2, and a pointer to its
// --help.
class UsageError : public ToolError {
 public:
  UsageError(const std::string& command, const std::string& message)
      : ToolError(kExitUnusable,
                  command + ": " + message + "; see 'sfxtool " + command + " --help'") {}
};

struct Parsed {
  std::vector<std::string> positionals;
  bool help = false;
};

// Reads the options after args[0] (the command) and hands each value to its
// option's `apply`, in command-line order, unless --help was asked for: then
// nothing is applied. Refusals are UsageError.
Parsed Parse(const std::string& command, const std::vector<std::string>& args,
             const std::vector<Option>& options);

// The widest line of --help.
constexpr std::size_t kHelpWidth = 80;

// A command's --help: the text before its options, the options (and -h), the
// text after them. Each option's text is wrapped to kHelpWidth.
std::string Help(const std::string& intro, const std::vector<Option>& options,
                 const std::string& outro);

// The options as a manual page lists them, in roff: one .TP entry each, its
// spellings with the value's name, then `help` as a sentence and `more`.
// Option names in the text are set in bold, the row's value name in italics.
std::string ManualEntries(const std::vector<Option>& options);

}  // namespace sfxtool
