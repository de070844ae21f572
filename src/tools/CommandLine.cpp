// The commands of sfxtool, one table: each command's name, usage line, --help,
// options and run.
#include "CommandLine.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "ExamineCommands.h"
#include "Failure.h"
#include "LoaderLocation.h"
#include "Options.h"
#include "Pack.h"
#include "PackFolder.h"
#include "Tool.h"
#include "authoring/Compress.h"
#include "core/Texts.h"
#include "folder/FolderExitCodes.h"

namespace sfxtool {

namespace {

// The decimal number `text` when it is one from 0 to most, else -1.
int SmallNumber(const std::string& text, int most) {
  // Longer than four characters is refused before any digit is read, so n never passes 9999 and
  // cannot overflow. A sign, a space or empty text gives -1. For example, "12" with most 9 becomes
  // 12 and then -1, while "007" gives 7.
  if (text.empty() || text.size() > 4) return -1;
  int n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n <= most ? n : -1;
}

// Formats n as 0x followed by eight upper-case hex digits, for the --run row's extra text. The
// 16-byte buffer holds those 10 characters and the terminator.
std::string Hex(std::uint32_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(n));
  return text;
}

#ifdef _WIN32
// Seeds PackOptions::rawStrings in PackArgs. On Windows the text options' bytes are therefore
// stored as given, without a UTF-8 conversion.
constexpr bool kAnsiCommandLine = true;  // the command line is in the ANSI code page
#else
constexpr bool kAnsiCommandLine = false;
#endif

// pack's settings while its command line is read: what goes into
// PackOptions as it is, and what only CheckPackOptions settles, once every
// option is known.
struct PackArgs {
  // The platform default is applied before any option is parsed. --raw-strings can only set
  // rawStrings to true, so on Windows it stays true whatever the command line says.
  PackArgs() { o.rawStrings = kAnsiCommandLine; }
  PackOptions o;
  // Kept as text until CheckPackOptions. Its bound also depends on --folder and --compression,
  // which may come later on the command line than --level.
  std::optional<std::string> level;  // its range depends on --zlib
  // The two flags are kept apart rather than folded into one bool. That way giving both can be
  // refused instead of the last one silently winning.
  bool neverPrompt = false;          // --no-startup-prompt
  bool askPrompt = false;            // --startup-prompt
};

// Every check of pack's options against one another, in one place; a row's
// own value is checked in its row.
void CheckPackOptions(PackArgs& a, const std::string& program) {
  const std::string command = "pack";
  PackOptions& o = a.o;
  // Cross-checks run in the order the messages should be given, so the first contradiction found
  // is the one reported.
  if (a.neverPrompt && a.askPrompt)
    throw UsageError(command, "'--no-startup-prompt' and '--startup-prompt' contradict each other");
  // With neither flag given, o.noStartupPrompt keeps the value PackOptions already holds. With
  // exactly one, it takes neverPrompt: true for --no-startup-prompt, false for --startup-prompt.
  if (a.neverPrompt || a.askPrompt) o.noStartupPrompt = a.neverPrompt;
  // Run passes an empty program when a --folder pack has no operand. A non-empty program here
  // means both a folder and a setup program were given.
  if (o.folder && !program.empty())
    throw UsageError(command, "--folder takes the place of the setup program: give one of them");
  if (o.output.empty()) throw UsageError(command, "no output given (-o INSTALLER)");
  if (o.compression && !o.folder)
    throw UsageError(command, "--compression codes --folder's data: give --folder too");
  // --filter is accepted only when PacksLzma2 holds for the options as finally set. So it is
  // checked here, not in its own row.
  if (o.filter && !PacksLzma2(o))
    throw UsageError(command,
                     "--filter goes before LZMA2: give --folder, without --compression zlib");
  if (a.level) {
    const bool lzma2 = PacksLzma2(o);
    // The bound is settled once every option is known. With LZMA2 it is kMaxLzma2Level. Otherwise
    // it is MaxLevel of zlib when --zlib is given, else of the default engine.
    const int most =
        lzma2 ? kMaxLzma2Level
              : authoring::MaxLevel(o.zlib ? authoring::Engine::Zlib : authoring::kDefaultEngine);
    // SmallNumber gives -1 for any text that is not a number within the bound, for example "12"
    // against a bound of 9, or "-1" always.
    o.level = SmallNumber(*a.level, most);
    // The message says which engine the bound belongs to. It adds " with LZMA2", or " with --zlib"
    // only in a libdeflate build, where --zlib changes the bound.
    if (*o.level < 0)
      throw UsageError(command, "the level must be a number from 0 to " + std::to_string(most) +
                                    (lzma2                                  ? " with LZMA2"
                                     : authoring::kHaveLibdeflate && o.zlib ? " with --zlib"
                                                                            : "") +
                                    ", not '" + *a.level + "'");
  }
  // These two combinations are reported as ToolError with kExitUnusable rather than as UsageError.
  if (o.folder && !o.blocks.empty())
    throw ToolError(kExitUnusable,
                    "--folder carries its own setup-data blocks: no --block with it");
  if (o.run && !o.folder)
    throw ToolError(kExitUnusable,
                    "--run names the command for --folder's files: give --folder too");
}

// Every command's settings while its command line is read; each command's
// table binds its options to its own part.
struct Settings {
  // pack keeps a PackArgs, not bare PackOptions, because its flags and level need the
  // cross-checks. One Settings is made per parse, and every table's setters point into it.
  PackArgs pack;
  InfoOptions info;
  ExtractOptions extract;
};

// Each row's setter captures a reference into s.pack. Parsing therefore writes straight into the
// Settings that Run later hands to RunPackCommand. The returned vector must not outlive s.
std::vector<Option> PackTable(Settings& s) {
  PackArgs& a = s.pack;
  PackOptions& o = a.o;
  // A factory of setters. text(0) serves --title and text(1) to text(5) the further header
  // strings, each storing its value in o.strings at that index.
  auto text = [&o](int i) { return [&o, i](const std::string& v) { o.strings[i] = v; }; };
  // --block and --stored-block append to one vector in command-line order. The flag records
  // whether that block is to be deflated.
  auto block = [&o](bool deflate) {
    return [&o, deflate](const std::string& v) { o.blocks.push_back({v, deflate}); };
  };
  // Fixed at build time. It chooses the help texts for --level, --zlib and --threads, so --help
  // describes the engine this build holds.
  const bool libdeflate = authoring::kHaveLibdeflate;
  return {
      {"output", 'o', "FILE", "the installer to write (required)", false,
       [&o](const std::string& v) { o.output = v; }},
      {"loader", 0, "FILE",
       "the loader image (default: SetupLdr.exe beside sfxtool, else " SFXTOOL_STUB_FROM_BIN
       " from sfxtool's folder, where the package installs it)",
       false, [&o](const std::string& v) { o.loader = v; }},
      {"secondary", 0, "FILE", "the secondary data, handed to the setup program", false,
       [&o](const std::string& v) { o.secondary = v; }},
      {"title", 0, "TEXT",
       "the product name in the start-up question, at most " +
           std::to_string(core::kMaxInstallTitleLength) +
           " characters (stored in Windows-1252: see --raw-strings)",
       false, text(0)},
      {"string2", 0, "TEXT", "the header record's second string", false, text(1)},
      {"string3", 0, "TEXT", "the header record's third string", false, text(2)},
      {"string4", 0, "TEXT", "the header record's fourth string", false, text(3)},
      {"string5", 0, "TEXT", "the header record's fifth string", false, text(4)},
      {"string6", 0, "TEXT", "the header record's sixth string", false, text(5)},
      {"raw-strings", 0, nullptr,
       "store the strings' bytes as given rather than convert them from UTF-8 to "
       "Windows-1252 (always so on Windows, where the command line is in the ANSI code page)",
       false, [&o](const std::string&) { o.rawStrings = true; }},
      {"fixed", 0, "FILE", "the header record's fixed part: up to 62 bytes, the rest zero", false,
       [&o](const std::string& v) { o.fixed = v; }},
      {"no-startup-prompt", 0, nullptr, "never ask the start-up question (bit 0 of fixed byte 60)",
       false, [&a](const std::string&) { a.neverPrompt = true; }},
      {"startup-prompt", 0, nullptr, "ask it, even when the --fixed file sets that bit", false,
       [&a](const std::string&) { a.askPrompt = true; }},
      {"store-header", 0, nullptr, "store the header block rather than deflate it", false,
       [&o](const std::string&) { o.storeHeader = true; }},
      {"block", 0, "FILE", "a further setup-data block, deflated (repeatable; in order)", true,
       block(true)},
      {"stored-block", 0, "FILE", "a further setup-data block, stored (repeatable; in order)", true,
       block(false)},
      {"level", 0, "N",
       libdeflate ? "compression level: 1 (fastest) to 9 (best) as zlib's levels, 10 to 12 "
                    "smaller still and slower, 0 stored (default 5: on program files no larger "
                    "than zlib's 9, and far faster)"
                  : "compression level, 0 to 9 (default 9: best)",
       false, [&a](const std::string& v) { a.level = v; }},
      {"compression", 0, "CODEC",
       "how --folder's data are coded: lzma2 (the default: solid across files in blocks of 64 "
       "MiB, --level 0 to 9 as xz's extreme presets, default 9; see --filter) or zlib (deflate in "
       "blocks of 16 MiB, as every other block)",
       false,
       [&o](const std::string& v) {
         // An unknown name throws BadValue from inside the parser's call to this setter. Whether
         // --compression fits with --folder waits for CheckPackOptions.
         if (v == "lzma2")
           o.compression = folder::Codec::kLzma2;
         else if (v == "zlib")
           o.compression = folder::Codec::kDeflate;
         else
           throw BadValue("the compression must be lzma2 or zlib, not '" + v + "'");
       }},
      {"filter", 0, "FILTER",
       "the filter before LZMA2: x86-64 (calls and RIP-relative addresses), x86 (calls and "
       "jumps), none, or auto (the default: the one a trial on the first block finds smallest)",
       false,
       [&o](const std::string& v) {
         // "auto" resets the optional rather than storing a value. A later --filter auto therefore
         // undoes an earlier explicit choice, and CheckPackOptions then sees no filter.
         if (v == "auto")
           o.filter.reset();
         else if (v == "x86-64")
           o.filter = folder::Filter::kX86_64;
         else if (v == "x86")
           o.filter = folder::Filter::kX86;
         else if (v == "none")
           o.filter = folder::Filter::kNone;
         else
           throw BadValue("the filter must be auto, x86-64, x86 or none, not '" + v + "'");
       }},
      {"zlib", 0, nullptr,
       libdeflate ? "deflate with zlib rather than libdeflate, levels 0 to 9 (default 9), on "
                    "one thread: the bytes that earlier versions wrote"
                  : "deflate with zlib: this build always does",
       false, [&o](const std::string&) { o.zlib = true; }},
      {"threads", 0, "N",
       libdeflate ? "deflate on N threads (default: one per processor); the installer is the "
                    "same whatever N is"
                  : "accepted for scripts; this build deflates on one thread",
       false,
       [&o](const std::string& v) {
         // SmallNumber gives -1 for non-digits and for anything above 1024, and lets 0 through. So
         // n < 1 catches all three: "0" and "2000" are refused, "8" stores 8.
         const int n = SmallNumber(v, 1024);
         if (n < 1) throw BadValue("the number of threads must be from 1 to 1024, not '" + v + "'");
         o.threads = static_cast<unsigned>(n);
       }},
      {"execution-level", 0, "LEVEL",
       "what the installer asks Windows for when it starts: asInvoker (default: the user's own "
       "rights, no prompt), highestAvailable or requireAdministrator (an elevation prompt); "
       "written into the manifest of the installer's copy of the loader",
       false, [&o](const std::string& v) { o.executionLevel = v; }},
      {"icon", 0, "FILE.ico",
       "the installer's icon: every image of FILE.ico (any sizes and depths, 256-pixel PNG "
       "images too) replaces the loader's; a file that is not a sound icon file is refused",
       false, [&o](const std::string& v) { o.icon = v; }},
      {"version-info", 0, "KEY=VALUE",
       "an entry of the installer's version information, shown in its Properties "
       "(repeatable): ProductName, ProductVersion, FileVersion, CompanyName, FileDescription, "
       "LegalCopyright, OriginalFilename, InternalName or Comments (UTF-8; on Windows, the "
       "ANSI code page); FileVersion and ProductVersion are one to four numbers separated by "
       "dots and fill the numeric version too",
       true, [&o](const std::string& v) { o.versionInfo.push_back(v); }},
      {"folder", 0, "DIR",
       "carry the files of DIR (its folders kept, links refused) in place of a setup program: "
       "the generic setup program " +
           std::string(kFolderProgramName) +
           " beside the loader writes them to a new folder and runs --run's command there",
       false, [&o](const std::string& v) { o.folder = v; },
       "That folder lies inside the loader's private folder, and the files are removed once the "
       "command has ended. Names must be relative paths that Windows can write: no .., drive, "
       "root or :, no device names (CON, NUL, COM1 ...), no component that ends in a dot or a "
       "space, no two names that differ only in case."},
      {"run", 0, "COMMAND",
       "the command run in the folder (with --folder, which needs it), for example "
       "\"msiexec /i product.msi /qn\"; a first word that names one of the folder's files runs "
       "that file; the installer's own parameters are appended, and the installer ends with the "
       "command's exit code",
       false, [&o](const std::string& v) { o.run = v; },
       "When the generic setup program fails itself, the installer ends with " +
           std::to_string(folder::kExitFolderFailed) + " (" + Hex(folder::kExitFolderFailed) +
           ")."},
  };
}

// Shown by --help ahead of the option list that Help builds from PackTable. kPackOutro is shown
// after it.
const char kPackIntro[] =
    "Usage: sfxtool pack [options] -o INSTALLER PROGRAM\n"
    "       sfxtool pack [options] -o INSTALLER --folder DIR --run \"COMMAND\"\n"
    "\n"
    "Puts the loader, the setup program PROGRAM (as one zlib stream), the setup data\n"
    "(the header record and further blocks) and the secondary data together into\n"
    "INSTALLER, checks the result as 'verify' does, and only then puts it in place: a\n"
    "failure leaves no file behind. The installer's length is brought to a multiple\n"
    "of 8 with zero bytes at the end of the secondary data.\n";
const char kPackOutro[] =
    "Exit codes: 0 written, 2 bad command line, an input the format cannot hold, or\n"
    "an I/O error.\n"
    "From CMake: find_package(SetupLdr), then setupldr_add_installer() (man sfxtool).\n";

// The cross-checks run only here, after the whole command line is parsed, so the order of the
// options never matters. program is empty for a --folder pack.
int RunPackCommand(ToolPlatform& p, Settings& s, const std::string& program,
                   const Console& console) {
  CheckPackOptions(s.pack, program);
  s.pack.o.program = program;
  return RunPack(p, s.pack.o, console);
}

// info's only option sets o.json. The setter writes into s.info, which RunInfoCommand later fills
// with the installer.
std::vector<Option> InfoTable(Settings& s) {
  InfoOptions& o = s.info;
  return {{"json", 0, nullptr, "the same report as one JSON object", false,
           [&o](const std::string&) { o.json = true; }}};
}

const char kInfoIntro[] =
    "Usage: sfxtool info [--json] INSTALLER\n"
    "\n"
    "Shows the offset table's fields, the regions with their offsets and lengths,\n"
    "whether each identifier matches, the header block (stored or deflated, sizes,\n"
    "checksums), the six header strings, the option bits and the number of further\n"
    "blocks. Reads every block but does not inflate the setup program: 'verify' does.\n";
const char kInfoOutro[] =
    "Exit codes: 0 sound so far, 1 damaged (what could be read is shown), 2 unusable\n"
    "input or I/O error.\n";

// The operand is stored in the options, where RunInfo reads it, rather than passed separately.
int RunInfoCommand(ToolPlatform& p, Settings& s, const std::string& installer,
                   const Console& console) {
  s.info.installer = installer;
  return RunInfo(p, s.info, console);
}

// verify's table is empty, so its parse accepts only what Parse handles by itself.
std::vector<Option> NoOptions(Settings&) { return {}; }

const char kVerifyIntro[] =
    "Usage: sfxtool verify INSTALLER\n"
    "\n"
    "Checks everything the loader checks (the table, the setup-data identifier, the\n"
    "header block), then every setup-data block up to the table, then inflates the\n"
    "whole setup program against ProgramSize and ProgramAdler. Regions that are out\n"
    "of order, not back to back or outside the file are warnings. The message names\n"
    "the first fault and where it lies.\n";
const char kVerifyOutro[] = "Exit codes: 0 sound, 1 damaged, 2 unusable input or I/O error.\n";

// Settings goes unused here. verify's only input is the installer, wrapped into VerifyOptions.
int RunVerifyCommand(ToolPlatform& p, Settings&, const std::string& installer,
                     const Console& console) {
  return RunVerify(p, VerifyOptions{installer}, console);
}

// extract binds -o, --folder and --blocks to s.extract. Which of -o and --folder is required is
// decided only in RunExtractCommand.
std::vector<Option> ExtractTable(Settings& s) {
  ExtractOptions& o = s.extract;
  return {
      {"output", 'o', "FILE", "where the setup program goes (required without --folder)", false,
       [&o](const std::string& v) { o.output = v; }},
      {"folder", 0, "DIR",
       "where the files of an installer made with pack --folder go: a new or empty folder; the "
       "names are judged as when packing, before anything is written, and on any failure "
       "nothing is left",
       false, [&o](const std::string& v) { o.folder = v; }},
      {"blocks", 0, "FOLDER",
       "where the setup-data blocks go, one file each (the folder is made when missing; at "
       "most " +
           std::to_string(kMaxBlockFiles) + " of them)",
       false, [&o](const std::string& v) { o.blocks = v; },
       "They are named " + BlockName(0) + " (the header record) onwards, up to " +
           BlockName(kMaxBlockFiles - 1) +
           "; an installer with more blocks is refused with exit status 2 (it is not damaged: "
           "verify calls it sound, and extract without --blocks takes its program). pack writes "
           "no more than " +
           std::to_string(kMaxBlockFiles - 1) + " further blocks."},
  };
}

const char kExtractIntro[] =
    "Usage: sfxtool extract [options] -o PROGRAM INSTALLER\n"
    "       sfxtool extract --folder DIR INSTALLER\n"
    "\n"
    "Verifies INSTALLER as 'verify' does and writes its setup program to PROGRAM.\n"
    "With --blocks, also writes each setup-data block's data to FOLDER/block-NNN.bin,\n"
    "the header record first (block-000.bin). With --folder, writes the files of an\n"
    "installer that carries a folder to DIR. Nothing is written unless all of it is\n"
    "sound.\n";
const char kExtractOutro[] =
    "Exit codes: 0 written, 1 damaged installer, 2 bad command line, unusable input\n"
    "or I/O error.\n";

int RunExtractCommand(ToolPlatform& p, Settings& s, const std::string& installer,
                      const Console& console) {
  ExtractOptions& o = s.extract;
  o.installer = installer;
  // Either -o or --folder must be given. The check waits until the whole command line is parsed,
  // since both are options.
  if (o.output.empty() && !o.folder)
    throw UsageError("extract", "no output given (-o PROGRAM or --folder DIR)");
  return RunExtract(p, o, console);
}

// One row a command: it drives the usage, the lookup, --help, the
// spellings and the run.
struct Command {
  const char* name;
  const char* summary;  // its line in the usage
  const char* operand;  // what its one argument is, for "no ... given"
  const char* intro;    // --help before the options
  const char* outro;    // --help after them: the exit codes
  // options builds the table against a fresh Settings. run receives that same Settings once Parse
  // has filled it.
  std::vector<Option> (*options)(Settings&);
  int (*run)(ToolPlatform&, Settings&, const std::string& operand, const Console&);
};

// The order here is the order of Usage and CommandNames. Find scans it front to back, so a
// repeated name would hide the later row.
const Command kCommands[] = {
    {"pack", "put a loader, a setup program and setup data into an installer", "setup program",
     kPackIntro, kPackOutro, PackTable, RunPackCommand},
    {"info", "show an installer's table, regions, header block and strings", "installer",
     kInfoIntro, kInfoOutro, InfoTable, RunInfoCommand},
    {"verify", "check an installer as its loader would, and its whole payload", "installer",
     kVerifyIntro, kVerifyOutro, NoOptions, RunVerifyCommand},
    {"extract", "write out the setup program, and the setup-data blocks on request", "installer",
     kExtractIntro, kExtractOutro, ExtractTable, RunExtractCommand},
};

// An exact, case-sensitive match on the name. An unknown command gives nullptr, which callers turn
// into an error, an empty list or an empty text.
const Command* Find(const std::string& name) {
  for (const Command& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

std::string Usage() {
  std::string out =
      "Usage: sfxtool <command> [options]\n"
      "\n"
      "Builds, inspects, verifies and extracts self-extracting installers.\n"
      "\n"
      "Commands:\n";
  for (const Command& c : kCommands) {
    std::string name = c.name;
    // Pads each name with spaces to 10 columns so the summaries line up: "pack" becomes "pack"
    // plus six spaces. A name of 10 or more characters would be cut to 10.
    name.resize(10, ' ');
    out += "  " + name + c.summary + "\n";
  }
  return out +
         "\n"
         "Run 'sfxtool <command> --help' for the options of a command.\n"
         "Exit codes: 0 sound, 1 damaged installer, 2 bad command line, unusable input or\n"
         "I/O error.\n";
}

int Run(ToolPlatform& p, const Command& command, const std::vector<std::string>& args,
        const Console& console) {
  // Settings must exist before the table, since each row refers into it. It lives until the
  // command has run.
  Settings settings;
  const std::vector<Option> table = command.options(settings);
  // args is passed whole, the command's name at index 0 included.
  const Parsed parsed = Parse(command.name, args, table);
  // --help wins over every other check. No operand or combination is validated, and the exit code
  // is kExitSound.
  if (parsed.help) {
    console.out(Help(command.intro, table, command.outro));
    return kExitSound;
  }
  // pack --folder has the folder in place of its one argument.
  const bool folderPack = command.run == RunPackCommand && settings.pack.o.folder;
  // A folder pack without an operand runs with an empty program. One with an operand reaches
  // RunPackCommand below, where CheckPackOptions refuses the pair.
  if (parsed.positionals.empty() && folderPack)
    return command.run(p, settings, std::string(), console);
  if (parsed.positionals.empty())
    throw UsageError(command.name, std::string("no ") + command.operand + " given");
  // Every command takes at most one operand. The first extra one is named in the message.
  if (parsed.positionals.size() > 1)
    throw UsageError(command.name, "unexpected argument '" + parsed.positionals[1] + "'");
  return command.run(p, settings, parsed.positionals[0], console);
}

}  // namespace

// Lists the names in kCommands' order, the same order Usage prints.
std::vector<std::string> CommandNames() {
  std::vector<std::string> out;
  for (const Command& c : kCommands) out.push_back(c.name);
  return out;
}

// Builds the command's table against a throwaway Settings only to read its rows. None of the
// setters is called.
std::vector<OptionSummary> OptionSummaries(const std::string& command) {
  const Command* c = Find(command);
  if (!c) return {};
  Settings settings;
  std::vector<OptionSummary> out;
  for (const Option& o : c->options(settings)) {
    OptionSummary& summary = out.emplace_back();
    // A short name of 0 means none, so only rows with a one-letter name get a "-x" spelling before
    // their "--" one.
    if (o.shortName) summary.spellings.push_back(std::string("-") + o.shortName);
    summary.spellings.push_back(std::string("--") + o.name);
    // Flags have a null value name, which becomes an empty string here.
    summary.value = o.value ? o.value : "";
    summary.repeatable = o.repeatable;
    // The help text, then the manual's extra text after a single space when the row has any.
    summary.text = o.help + (o.more.empty() ? "" : " " + o.more);
  }
  return out;
}

// An unknown command gives an empty text, just as a command with no options does.
std::string ManualOptions(const std::string& command) {
  const Command* c = Find(command);
  if (!c) return {};
  Settings settings;
  return ManualEntries(c->options(settings));
}

// Every failure ends in this function as a line on console.err. ToolError supplies its own exit
// code, and any other exception exits with kExitUnusable.
int RunTool(ToolPlatform& p, const std::vector<std::string>& args, const Console& console) {
  try {
    if (args.empty()) {
      console.err(Usage());
      return kExitUnusable;
    }
    const std::string& name = args[0];
    // No arguments prints the usage to the error stream with kExitUnusable. "--help", "-h" or a
    // bare "help" print it to the output stream with kExitSound.
    if (name == "--help" || name == "-h" || name == "help") {
      // "sfxtool help pack" recurses as RunTool on {"pack", "--help"}. Any arguments after the
      // command name are dropped.
      if (args.size() > 1 && name == "help") return RunTool(p, {args[1], "--help"}, console);
      console.out(Usage());
      return kExitSound;
    }
    if (const Command* command = Find(name)) return Run(p, *command, args, console);
    console.err("sfxtool: unknown command '" + name + "'; see 'sfxtool --help'\n");
    return kExitUnusable;
  } catch (const ToolError& e) {
    console.err(std::string("sfxtool: ") + e.what() + "\n");
    return e.ExitCode();
  } catch (...) {
    // Any other exception, std::bad_alloc among them, is turned into text by CaughtFailureText.
    console.err("sfxtool: " + CaughtFailureText(p) + "\n");
    return kExitUnusable;
  }
}

}  // namespace sfxtool
