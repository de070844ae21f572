#include "Options.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace sfxtool {

std::string Help(const std::string& intro, const std::vector<Option>& options,
                 const std::string& outro) {
  constexpr std::size_t kColumn = 25;  // where every option's text starts
  std::string out = intro + "\nOptions:\n";
  auto entry = [&](std::string left, const std::string& text) {
    std::size_t from = 0;
    while (from <= text.size()) {
      const std::size_t to = std::min(text.find('\n', from), text.size());
      if (left.size() >= kColumn) {
        out += left + "\n";
        left.clear();
      }
      left.resize(kColumn, ' ');
      out += left + text.substr(from, to - from) + "\n";
      left.clear();
      from = to + 1;
    }
  };
  for (const Option& o : options) {
    std::string left = "  ";
    if (o.shortName) left += std::string("-") + o.shortName + ", ";
    left += std::string("--") + o.name;
    if (o.value) left += std::string(" ") + o.value;
    entry(left, o.help);
  }
  entry("  -h, --help", "this text");
  return out + "\n" + outro;
}

Parsed Parse(const std::string& command, const std::vector<std::string>& args,
             const std::vector<Option>& options) {
  Parsed out;
  std::vector<std::pair<const Option*, std::string>> given;
  bool optionsEnded = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      out.positionals.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      out.help = true;
      continue;
    }
    std::string name;
    std::optional<std::string> inlineValue;
    const Option* option = nullptr;
    if (arg[1] == '-') {
      name = arg.substr(2);
      const auto eq = name.find('=');
      if (eq != std::string::npos) {
        inlineValue = name.substr(eq + 1);
        name.resize(eq);
      }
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
        if (i + 1 >= args.size()) throw UsageError(command, "option '" + arg + "' needs a value");
        value = args[++i];
      }
    } else if (inlineValue) {
      throw UsageError(command, "option '--" + name + "' takes no value");
    }
    if (option->value && !option->repeatable)
      for (const auto& earlier : given)
        if (earlier.first == option)
          throw UsageError(command, std::string("option '--") + option->name + "' given twice");
    given.emplace_back(option, value);
  }
  if (out.help) return out;
  try {
    for (const auto& [option, value] : given) option->apply(value);
  } catch (const BadValue& e) {
    throw UsageError(command, e.what());
  }
  return out;
}

}  // namespace sfxtool
