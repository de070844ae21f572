#include "CommandLine.h"

#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>
#include <utility>

#include "ExamineCommands.h"
#include "LoaderLocation.h"
#include "Pack.h"
#include "Tool.h"
#include "authoring/Compress.h"
#include "core/Exceptions.h"
#include "core/Texts.h"

namespace sfxtool {

namespace {

const char kUsage[] =
    "Usage: sfxtool <command> [options]\n"
    "\n"
    "Builds, inspects, verifies and extracts self-extracting installers.\n"
    "\n"
    "Commands:\n"
    "  pack      put a loader, a setup program and setup data together into an installer\n"
    "  info      show an installer's table, regions, header block and strings\n"
    "  verify    check an installer as its loader would, and its whole payload\n"
    "  extract   write out the setup program, and the setup-data blocks on request\n"
    "\n"
    "Run 'sfxtool <command> --help' for the options of a command.\n"
    "Exit codes: 0 sound, 1 damaged installer, 2 bad command line, unusable input or I/O error.\n";

// One option of a command: how it is spelled, its entry in --help, and what
// it does. Adding an option is one row in its command's table; the row's
// `apply` carries the value into the command's settings.
struct Option {
  const char* name;   // the long name without its dashes
  char shortName;     // 0: none
  const char* value;  // the value's name in --help; null: a flag, which takes none
  std::string help;   // its text in --help; '\n' starts another line
  bool repeatable;    // may be given more than once (flags always may)
  std::function<void(const std::string& value)> apply;
};

// A value that an option refuses; the message says why.
class BadValue : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class UsageError : public ToolError {
 public:
  UsageError(const std::string& command, const std::string& message)
      : ToolError(kExitUnusable, command + ": " + message + "; see 'sfxtool " +
                                     command + " --help'") {}
};

// A command's --help: the text before its options, the options, the text
// after them.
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

struct Parsed {
  std::vector<std::string> positionals;
  bool help = false;
};

// Reads the options and hands each value to its option's `apply`, in
// command-line order, unless --help was asked for: then nothing is applied.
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
        if (i + 1 >= args.size())
          throw UsageError(command, "option '" + arg + "' needs a value");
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

void ExpectPositionals(const std::string& command, const Parsed& parsed, const char* what) {
  if (parsed.positionals.empty()) throw UsageError(command, std::string("no ") + what + " given");
  if (parsed.positionals.size() > 1)
    throw UsageError(command, "unexpected argument '" + parsed.positionals[1] + "'");
}

// The decimal number `text` when it is one from 0 to most, else -1.
int SmallNumber(const std::string& text, int most) {
  if (text.empty() || text.size() > 4) return -1;
  int n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n <= most ? n : -1;
}

#ifdef _WIN32
constexpr bool kAnsiCommandLine = true;  // the command line is in the ANSI code page
#else
constexpr bool kAnsiCommandLine = false;
#endif

// pack's settings while its command line is read: what goes into
// PackOptions as it is, and the values checked once every option is known.
struct PackArgs {
  PackOptions o;
  std::optional<std::string> level;  // its range depends on --zlib
};

std::vector<Option> PackTable(PackArgs& a) {
  PackOptions& o = a.o;
  auto text = [&o](int i) { return [&o, i](const std::string& v) { o.strings[i] = v; }; };
  auto startupPrompt = [&o](bool never) {
    return [&o, never](const std::string&) {
      if (o.noStartupPrompt && *o.noStartupPrompt != never)
        throw BadValue("'--no-startup-prompt' and '--startup-prompt' contradict each other");
      o.noStartupPrompt = never;
    };
  };
  auto block = [&o](bool deflate) {
    return [&o, deflate](const std::string& v) { o.blocks.push_back({v, deflate}); };
  };
  const bool libdeflate = authoring::kHaveLibdeflate;
  return {
      {"output", 'o', "FILE", "the installer to write (required)", false,
       [&o](const std::string& v) { o.output = v; }},
      {"loader", 0, "FILE",
       "the loader image (default: SetupLdr.exe beside sfxtool, else\n" SFXTOOL_STUB_FROM_BIN
       " from sfxtool's folder)",
       false, [&o](const std::string& v) { o.loader = v; }},
      {"secondary", 0, "FILE", "the secondary data, handed to the setup program", false,
       [&o](const std::string& v) { o.secondary = v; }},
      {"title", 0, "TEXT",
       "the product name in the start-up question (at most " +
           std::to_string(core::kMaxInstallTitleLength) + "\ncharacters)",
       false, text(0)},
      {"string2", 0, "TEXT", "the header record's second string", false, text(1)},
      {"string3", 0, "TEXT", "the header record's third string", false, text(2)},
      {"string4", 0, "TEXT", "the header record's fourth string", false, text(3)},
      {"string5", 0, "TEXT", "the header record's fifth string", false, text(4)},
      {"string6", 0, "TEXT", "the header record's sixth string", false, text(5)},
      {"raw-strings", 0, nullptr,
       kAnsiCommandLine ? "store the strings' bytes as given (always so on Windows: the\n"
                          "command line is in the ANSI code page)"
                        : "store the strings' bytes as given; by default they are UTF-8,\n"
                          "converted to Windows-1252",
       false, [&o](const std::string&) { o.rawStrings = true; }},
      {"fixed", 0, "FILE", "the header record's fixed part: up to 62 bytes, the rest zero", false,
       [&o](const std::string& v) { o.fixed = v; }},
      {"no-startup-prompt", 0, nullptr, "never ask the start-up question (bit 0 of fixed byte 60)",
       false, startupPrompt(true)},
      {"startup-prompt", 0, nullptr, "ask it, even when the --fixed file sets that bit", false,
       startupPrompt(false)},
      {"store-header", 0, nullptr, "store the header block rather than deflate it", false,
       [&o](const std::string&) { o.storeHeader = true; }},
      {"block", 0, "FILE", "a further setup-data block, deflated (repeatable; in order)", true,
       block(true)},
      {"stored-block", 0, "FILE", "a further setup-data block, stored (repeatable; in order)", true,
       block(false)},
      {"level", 0, "N",
       libdeflate ? "compression level: 1 (fastest) to 9 (best) as zlib's levels,\n"
                    "10 to 12 smaller still and slower, 0 stored (default 5: on\n"
                    "program files no larger than zlib's 9, and far faster)"
                  : "compression level, 0 to 9 (default 9: best)",
       false, [&a](const std::string& v) { a.level = v; }},
      {"zlib", 0, nullptr,
       libdeflate ? "deflate with zlib rather than libdeflate, levels 0 to 9 (default\n"
                    "9), on one thread: the bytes that earlier versions wrote"
                  : "deflate with zlib: this build always does",
       false, [&o](const std::string&) { o.zlib = true; }},
      {"threads", 0, "N",
       libdeflate ? "deflate on N threads (default: one per processor); the\n"
                    "installer is the same whatever N is"
                  : "accepted for scripts; this build deflates on one thread",
       false,
       [&o](const std::string& v) {
         const int n = SmallNumber(v, 1024);
         if (n < 1) throw BadValue("the number of threads must be from 1 to 1024, not '" + v + "'");
         o.threads = static_cast<unsigned>(n);
       }},
      {"execution-level", 0, "LEVEL",
       "what the installer asks Windows for: asInvoker (default: the\n"
       "user's own rights), highestAvailable or requireAdministrator",
       false, [&o](const std::string& v) { o.executionLevel = v; }},
      {"icon", 0, "FILE.ico",
       "the installer's icon: every image of FILE.ico (any sizes and\n"
       "depths, 256-pixel PNG images too) replaces the loader's",
       false, [&o](const std::string& v) { o.icon = v; }},
      {"version-info", 0, "KEY=VALUE",
       "an entry of the installer's version information (repeatable):\n"
       "ProductName, ProductVersion, FileVersion, CompanyName,\n"
       "FileDescription, LegalCopyright, OriginalFilename,\n"
       "InternalName or Comments (UTF-8; on Windows, the ANSI code\n"
       "page); FileVersion and ProductVersion are a[.b[.c[.d]]] and\n"
       "fill the numeric version too",
       true, [&o](const std::string& v) { o.versionInfo.push_back(v); }},
  };
}

const char kPackIntro[] =
    "Usage: sfxtool pack [options] -o INSTALLER PROGRAM\n"
    "\n"
    "Puts the loader, the setup program PROGRAM (as one zlib stream), the setup data (the\n"
    "header record and further blocks) and the secondary data together into INSTALLER,\n"
    "checks the result as 'verify' does, and only then puts it in place: a failure leaves\n"
    "no file behind. The installer's length is brought to a multiple of 8 with zero bytes\n"
    "at the end of the secondary data.\n";
const char kPackOutro[] =
    "Exit codes: 0 written, 2 bad command line, an input the format cannot hold, or an\n"
    "I/O error.\n"
    "From CMake: find_package(SetupLdr), then setupldr_add_installer() (man sfxtool).\n";

int Pack(ToolPlatform& p, const std::vector<std::string>& args, const Console& console) {
  const std::string command = "pack";
  PackArgs a;
  a.o.rawStrings = kAnsiCommandLine;
  const std::vector<Option> table = PackTable(a);
  const Parsed parsed = Parse(command, args, table);
  if (parsed.help) {
    console.out(Help(kPackIntro, table, kPackOutro));
    return kExitSound;
  }
  PackOptions& o = a.o;
  ExpectPositionals(command, parsed, "setup program");
  o.program = parsed.positionals[0];
  if (o.output.empty()) throw UsageError(command, "no output given (-o INSTALLER)");
  if (a.level) {
    const int most =
        authoring::MaxLevel(o.zlib ? authoring::Engine::Zlib : authoring::kDefaultEngine);
    o.level = SmallNumber(*a.level, most);
    if (*o.level < 0)
      throw UsageError(command, "the level must be a number from 0 to " + std::to_string(most) +
                                    (authoring::kHaveLibdeflate && o.zlib ? " with --zlib" : "") +
                                    ", not '" + *a.level + "'");
  }
  return RunPack(p, o, console);
}

std::vector<Option> InfoTable(InfoOptions& o) {
  return {{"json", 0, nullptr, "the same as one JSON object", false,
           [&o](const std::string&) { o.json = true; }}};
}

const char kInfoIntro[] =
    "Usage: sfxtool info [--json] INSTALLER\n"
    "\n"
    "Shows the offset table's fields, the regions with their offsets and lengths, whether\n"
    "each identifier matches, the header block (stored or deflated, sizes, checksums), the\n"
    "six header strings, the option bits and the number of further blocks. Reads every\n"
    "block but does not inflate the setup program: 'verify' does.\n";
const char kInfoOutro[] =
    "Exit codes: 0 sound so far, 1 damaged (what could be read is shown), 2 unusable\n"
    "input or I/O error.\n";

int Info(ToolPlatform& p, const std::vector<std::string>& args, const Console& console) {
  InfoOptions o;
  const std::vector<Option> table = InfoTable(o);
  const Parsed parsed = Parse("info", args, table);
  if (parsed.help) {
    console.out(Help(kInfoIntro, table, kInfoOutro));
    return kExitSound;
  }
  ExpectPositionals("info", parsed, "installer");
  o.installer = parsed.positionals[0];
  return RunInfo(p, o, console);
}

const char kVerifyIntro[] =
    "Usage: sfxtool verify INSTALLER\n"
    "\n"
    "Checks everything the loader checks (the table, the setup-data identifier, the header\n"
    "block), then every setup-data block up to the table, then inflates the whole setup\n"
    "program against ProgramSize and ProgramAdler. Regions that are out of order, not back\n"
    "to back or outside the file are warnings. The message names the first fault and\n"
    "where it lies.\n";
const char kVerifyOutro[] = "Exit codes: 0 sound, 1 damaged, 2 unusable input or I/O error.\n";

int Verify(ToolPlatform& p, const std::vector<std::string>& args, const Console& console) {
  const Parsed parsed = Parse("verify", args, {});
  if (parsed.help) {
    console.out(Help(kVerifyIntro, {}, kVerifyOutro));
    return kExitSound;
  }
  ExpectPositionals("verify", parsed, "installer");
  return RunVerify(p, VerifyOptions{parsed.positionals[0]}, console);
}

std::vector<Option> ExtractTable(ExtractOptions& o) {
  return {
      {"output", 'o', "FILE", "where the setup program goes (required)", false,
       [&o](const std::string& v) { o.output = v; }},
      {"blocks", 0, "FOLDER",
       "where the setup-data blocks go (made when missing; at most\n" +
           std::to_string(kMaxBlockFiles) + " of them)",
       false, [&o](const std::string& v) { o.blocks = v; }},
  };
}

const char kExtractIntro[] =
    "Usage: sfxtool extract [options] -o PROGRAM INSTALLER\n"
    "\n"
    "Verifies INSTALLER as 'verify' does and writes its setup program to PROGRAM. With\n"
    "--blocks, also writes each setup-data block's data to FOLDER/block-NNN.bin, the\n"
    "header record first (block-000.bin). Nothing is written unless all of it is sound.\n";
const char kExtractOutro[] =
    "Exit codes: 0 written, 1 damaged installer, 2 bad command line, unusable input or\n"
    "I/O error.\n";

int Extract(ToolPlatform& p, const std::vector<std::string>& args, const Console& console) {
  const std::string command = "extract";
  ExtractOptions o;
  const std::vector<Option> table = ExtractTable(o);
  const Parsed parsed = Parse(command, args, table);
  if (parsed.help) {
    console.out(Help(kExtractIntro, table, kExtractOutro));
    return kExitSound;
  }
  ExpectPositionals(command, parsed, "installer");
  o.installer = parsed.positionals[0];
  if (o.output.empty()) throw UsageError(command, "no output given (-o PROGRAM)");
  return RunExtract(p, o, console);
}

}  // namespace

std::vector<std::string> OptionSpellings(const std::string& command) {
  PackArgs pack;
  InfoOptions info;
  ExtractOptions extract;
  std::vector<Option> table;
  if (command == "pack") table = PackTable(pack);
  if (command == "info") table = InfoTable(info);
  if (command == "extract") table = ExtractTable(extract);
  std::vector<std::string> out;
  for (const Option& o : table) {
    out.push_back(std::string("--") + o.name);
    if (o.shortName) out.push_back(std::string("-") + o.shortName);
  }
  return out;
}

int RunTool(ToolPlatform& p, const std::vector<std::string>& args, const Console& console) {
  try {
    if (args.empty()) {
      console.err(kUsage);
      return kExitUnusable;
    }
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
      if (args.size() > 1 && command == "help") return RunTool(p, {args[1], "--help"}, console);
      console.out(kUsage);
      return kExitSound;
    }
    if (command == "pack") return Pack(p, args, console);
    if (command == "info") return Info(p, args, console);
    if (command == "verify") return Verify(p, args, console);
    if (command == "extract") return Extract(p, args, console);
    console.err("sfxtool: unknown command '" + command + "'; see 'sfxtool --help'\n");
    return kExitUnusable;
  } catch (const ToolError& e) {
    console.err(std::string("sfxtool: ") + e.what() + "\n");
    return e.ExitCode();
  } catch (const core::EOutOfMemory&) {
    console.err("sfxtool: out of memory\n");
  } catch (const std::bad_alloc&) {
    console.err("sfxtool: out of memory\n");
  } catch (const core::Exception& e) {
    console.err("sfxtool: " + e.Message() + "\n");
  } catch (const std::exception& e) {
    console.err(std::string("sfxtool: ") + e.what() + "\n");
  }
  return kExitUnusable;
}

}  // namespace sfxtool
