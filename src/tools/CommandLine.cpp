#include "CommandLine.h"

#include <new>
#include <utility>

#include "ExamineCommands.h"
#include "LoaderLocation.h"
#include "Pack.h"
#include "authoring/Compress.h"
#include "Tool.h"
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

const char kPackHelp[] =
    "Usage: sfxtool pack [options] -o INSTALLER PROGRAM\n"
    "\n"
    "Puts the loader, the setup program PROGRAM (as one zlib stream), the setup data (the\n"
    "header record and further blocks) and the secondary data together into INSTALLER,\n"
    "checks the result as 'verify' does, and only then puts it in place: a failure leaves\n"
    "no file behind. The installer's length is brought to a multiple of 8 with zero bytes\n"
    "at the end of the secondary data.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE      the installer to write (required)\n"
    "  --loader FILE          the loader image (default: SetupLdr.exe beside sfxtool, else\n"
    "                         " SFXTOOL_STUB_FROM_BIN " from sfxtool's folder)\n"
    "  --secondary FILE       the secondary data, handed to the setup program\n"
    "  --title TEXT           the product name in the start-up question (at most ";
// kPackHelp goes on after the title limit.
const char kPackHelpAfterTitleLimit[] =
    "\n                         characters)\n"
    "  --string2 TEXT ... --string6 TEXT\n"
    "                         the header record's other five strings\n"
    "  --raw-strings          store the strings' bytes as given; by default they are\n"
#ifdef _WIN32
    "                         (always so on Windows: the command line is in the ANSI\n"
    "                         code page)\n"
#else
    "                         UTF-8, converted to Windows-1252\n"
#endif
    "  --fixed FILE           the header record's fixed part: up to 62 bytes, the rest zero\n"
    "  --no-startup-prompt    never ask the start-up question (bit 0 of fixed byte 60)\n"
    "  --startup-prompt       ask it, even when the --fixed file sets that bit\n"
    "  --store-header         store the header block rather than deflate it\n"
    "  --block FILE           a further setup-data block, deflated (repeatable; in order)\n"
    "  --stored-block FILE    a further setup-data block, stored (repeatable; in order)\n"
#ifdef AUTHORING_HAVE_LIBDEFLATE
    "  --level N              compression level: 1 (fastest) to 9 (best) as zlib's levels,\n"
    "                         10 to 12 smaller still and slower, 0 stored (default 5: on\n"
    "                         program files no larger than zlib's 9, and far faster)\n"
    "  --zlib                 deflate with zlib rather than libdeflate, levels 0 to 9 (default\n"
    "                         9), on one thread: the bytes that earlier versions wrote\n"
    "  --threads N            deflate on N threads (default: one per processor); the\n"
    "                         installer is the same whatever N is\n"
#else
    "  --level N              compression level, 0 to 9 (default 9: best)\n"
    "  --zlib                 deflate with zlib: this build always does\n"
    "  --threads N            accepted for scripts; this build deflates on one thread\n"
#endif
    "  --execution-level LEVEL\n"
    "                         what the installer asks Windows for: asInvoker (default: the\n"
    "                         user's own rights), highestAvailable or requireAdministrator\n"
    "  --icon FILE.ico        the installer's icon: every image of FILE.ico (any sizes and\n"
    "                         depths, 256-pixel PNG images too) replaces the loader's\n"
    "  --version-info KEY=VALUE\n"
    "                         an entry of the installer's version information (repeatable):\n"
    "                         ProductName, ProductVersion, FileVersion, CompanyName,\n"
    "                         FileDescription, LegalCopyright, OriginalFilename,\n"
    "                         InternalName or Comments; FileVersion and ProductVersion are\n"
    "                         a[.b[.c[.d]]] and fill the numeric version too\n"
    "  -h, --help             this text\n"
    "\n"
    "Exit codes: 0 written, 2 bad command line, an input the format cannot hold, or an\n"
    "I/O error.\n";

const char kInfoHelp[] =
    "Usage: sfxtool info [--json] INSTALLER\n"
    "\n"
    "Shows the offset table's fields, the regions with their offsets and lengths, whether\n"
    "each identifier matches, the header block (stored or deflated, sizes, checksums), the\n"
    "six header strings, the option bits and the number of further blocks. Reads every\n"
    "block but does not inflate the setup program: 'verify' does.\n"
    "\n"
    "Options:\n"
    "  --json                 the same as one JSON object\n"
    "  -h, --help             this text\n"
    "\n"
    "Exit codes: 0 sound so far, 1 damaged (what could be read is shown), 2 unusable\n"
    "input or I/O error.\n";

const char kVerifyHelp[] =
    "Usage: sfxtool verify INSTALLER\n"
    "\n"
    "Checks everything the loader checks (the table, the setup-data identifier, the header\n"
    "block), then every setup-data block up to the table, then inflates the whole setup\n"
    "program against ProgramSize and ProgramAdler. Regions that are out of order, not back\n"
    "to back or outside the file are warnings. The message names the first fault and\n"
    "where it lies.\n"
    "\n"
    "Options:\n"
    "  -h, --help             this text\n"
    "\n"
    "Exit codes: 0 sound, 1 damaged, 2 unusable input or I/O error.\n";

const char kExtractHelp[] =
    "Usage: sfxtool extract [options] -o PROGRAM INSTALLER\n"
    "\n"
    "Verifies INSTALLER as 'verify' does and writes its setup program to PROGRAM. With\n"
    "--blocks, also writes each setup-data block's data to FOLDER/block-NNN.bin, the\n"
    "header record first (block-000.bin). Nothing is written unless all of it is sound.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE      where the setup program goes (required)\n"
    "  --blocks FOLDER        where the setup-data blocks go (made when missing)\n"
    "  -h, --help             this text\n"
    "\n"
    "Exit codes: 0 written, 1 damaged installer, 2 bad command line, unusable input or\n"
    "I/O error.\n";

struct OptionSpec {
  const char* name;   // long name without the dashes
  char shortName;     // 0: none
  bool takesValue;
};

struct Parsed {
  std::vector<std::pair<std::string, std::string>> options;  // in command-line order
  std::vector<std::string> positionals;
  bool help = false;
};

class UsageError : public ToolError {
 public:
  UsageError(const std::string& command, const std::string& message)
      : ToolError(kExitUnusable, command + ": " + message + "; see 'sfxtool " +
                                     command + " --help'") {}
};

Parsed Parse(const std::string& command, const std::vector<std::string>& args,
             const std::vector<OptionSpec>& specs) {
  Parsed out;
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
    const OptionSpec* spec = nullptr;
    if (arg[1] == '-') {
      name = arg.substr(2);
      const auto eq = name.find('=');
      if (eq != std::string::npos) {
        inlineValue = name.substr(eq + 1);
        name.resize(eq);
      }
      for (const auto& s : specs)
        if (name == s.name) spec = &s;
    } else if (arg.size() == 2) {
      for (const auto& s : specs)
        if (s.shortName == arg[1]) spec = &s;
    }
    if (!spec) throw UsageError(command, "unknown option '" + arg + "'");
    std::string value;
    if (spec->takesValue) {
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
    out.options.emplace_back(spec->name, value);
  }
  return out;
}

void ExpectPositionals(const std::string& command, const Parsed& parsed, const char* what) {
  if (parsed.positionals.empty()) throw UsageError(command, std::string("no ") + what + " given");
  if (parsed.positionals.size() > 1)
    throw UsageError(command, "unexpected argument '" + parsed.positionals[1] + "'");
}

void SetOnce(const std::string& command, std::optional<std::string>& slot, const std::string& name,
             const std::string& value) {
  if (slot) throw UsageError(command, "option '--" + name + "' given twice");
  slot = value;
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

int Pack(ToolPlatform& p, const std::vector<std::string>& args, const Console& console) {
  const std::string command = "pack";
  const Parsed parsed = Parse(
      command, args,
      {{"output", 'o', true}, {"loader", 0, true}, {"secondary", 0, true}, {"title", 0, true},
       {"string2", 0, true}, {"string3", 0, true}, {"string4", 0, true}, {"string5", 0, true},
       {"string6", 0, true}, {"raw-strings", 0, false}, {"fixed", 0, true},
       {"no-startup-prompt", 0, false}, {"startup-prompt", 0, false},
       {"store-header", 0, false}, {"block", 0, true}, {"stored-block", 0, true},
       {"level", 0, true}, {"zlib", 0, false}, {"threads", 0, true},
       {"execution-level", 0, true}, {"icon", 0, true}, {"version-info", 0, true}});
  if (parsed.help) {
    console.out(kPackHelp + std::to_string(core::kMaxInstallTitleLength) +
                kPackHelpAfterTitleLimit);
    return kExitSound;
  }
  PackOptions o;
#ifdef _WIN32
  o.rawStrings = true;
#endif
  std::optional<std::string> output, level, threads;
  bool stringSeen[6] = {};
  for (const auto& [name, value] : parsed.options) {
    if (name == "output") SetOnce(command, output, name, value);
    else if (name == "loader") SetOnce(command, o.loader, name, value);
    else if (name == "secondary") SetOnce(command, o.secondary, name, value);
    else if (name == "fixed") SetOnce(command, o.fixed, name, value);
    else if (name == "level") SetOnce(command, level, name, value);
    else if (name == "threads") SetOnce(command, threads, name, value);
    else if (name == "execution-level") SetOnce(command, o.executionLevel, name, value);
    else if (name == "icon") SetOnce(command, o.icon, name, value);
    else if (name == "version-info") o.versionInfo.push_back(value);
    else if (name == "zlib") o.zlib = true;
    else if (name == "raw-strings") o.rawStrings = true;
    else if (name == "store-header") o.storeHeader = true;
    else if (name == "no-startup-prompt" || name == "startup-prompt") {
      const bool set = name == "no-startup-prompt";
      if (o.noStartupPrompt && *o.noStartupPrompt != set)
        throw UsageError(command, "'--no-startup-prompt' and '--startup-prompt' contradict each other");
      o.noStartupPrompt = set;
    } else if (name == "block" || name == "stored-block") {
      o.blocks.push_back({value, name == "block"});
    } else {
      const int i = name == "title" ? 0 : name.back() - '1';
      if (stringSeen[i]) throw UsageError(command, "option '--" + name + "' given twice");
      stringSeen[i] = true;
      o.strings[i] = value;
    }
  }
  ExpectPositionals(command, parsed, "setup program");
  o.program = parsed.positionals[0];
  if (!output) throw UsageError(command, "no output given (-o INSTALLER)");
  o.output = *output;
  if (level) {
    const int most = authoring::MaxLevel(o.zlib ? authoring::Engine::Zlib : authoring::kDefaultEngine);
    o.level = SmallNumber(*level, most);
    if (*o.level < 0)
      throw UsageError(command, "the level must be a number from 0 to " + std::to_string(most) +
                                    (authoring::kHaveLibdeflate && o.zlib ? " with --zlib" : "") +
                                    ", not '" + *level + "'");
  }
  if (threads) {
    const int n = SmallNumber(*threads, 1024);
    if (n < 1)
      throw UsageError(command, "the number of threads must be from 1 to 1024, not '" + *threads + "'");
    o.threads = static_cast<unsigned>(n);
  }
  return RunPack(p, o, console);
}

int Info(ToolPlatform& p, const std::vector<std::string>& args, const Console& console) {
  const Parsed parsed = Parse("info", args, {{"json", 0, false}});
  if (parsed.help) {
    console.out(kInfoHelp);
    return kExitSound;
  }
  InfoOptions o;
  for (const auto& option : parsed.options)
    if (option.first == "json") o.json = true;
  ExpectPositionals("info", parsed, "installer");
  o.installer = parsed.positionals[0];
  return RunInfo(p, o, console);
}

int Verify(ToolPlatform& p, const std::vector<std::string>& args, const Console& console) {
  const Parsed parsed = Parse("verify", args, {});
  if (parsed.help) {
    console.out(kVerifyHelp);
    return kExitSound;
  }
  ExpectPositionals("verify", parsed, "installer");
  return RunVerify(p, VerifyOptions{parsed.positionals[0]}, console);
}

int Extract(ToolPlatform& p, const std::vector<std::string>& args, const Console& console) {
  const std::string command = "extract";
  const Parsed parsed = Parse(command, args, {{"output", 'o', true}, {"blocks", 0, true}});
  if (parsed.help) {
    console.out(kExtractHelp);
    return kExitSound;
  }
  ExtractOptions o;
  std::optional<std::string> output;
  for (const auto& [name, value] : parsed.options) {
    if (name == "output") SetOnce(command, output, name, value);
    else SetOnce(command, o.blocks, name, value);
  }
  ExpectPositionals(command, parsed, "installer");
  o.installer = parsed.positionals[0];
  if (!output) throw UsageError(command, "no output given (-o PROGRAM)");
  o.output = *output;
  return RunExtract(p, o, console);
}

}  // namespace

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
