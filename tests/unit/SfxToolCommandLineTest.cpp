// sfxtool's command line, run in-process and as the built program.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "SfxToolHarness.h"
#include "support/Fixtures.h"
#include "tools/ManualPage.h"
#include "tools/Options.h"

namespace {

using namespace sfxtest;

// Each malformed command line must end with exit code 2, print nothing on standard output, and put
// the case's message somewhere in standard error. The messages are matched as substrings, so a
// case may pin down only the part that matters, such as "not '-1'".
TEST(SfxToolCommandLine, BadCommandLinesAreExitCodeTwoWithAMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The cases cover a missing or unknown command, missing operands, extra operands, unknown
  // options, and a value missing after -o. They also cover an option given twice in either
  // spelling ("--title a" then "--title=b"), level ranges that change with the coding chosen, bad
  // compression and filter names, options that conflict, and a value attached to an option that
  // takes none.
  const Case cases[] = {
      {{}, "Usage: sfxtool <command>"},
      {{"bake"}, "unknown command 'bake'"},
      {{"pack", "prog.exe"}, "pack: no output given"},
      {{"pack", "-o", "out.exe"}, "pack: no setup program given"},
      {{"pack", "-o", "out.exe", "a", "b"}, "unexpected argument 'b'"},
      {{"pack", "--bogus", "-o", "out.exe", "prog.exe"}, "unknown option '--bogus'"},
      {{"pack", "-o"}, "option '-o' needs a value"},
      {{"pack", "-o", "a", "-o", "b", "p"}, "'--output' given twice"},
      {{"pack", "--title", "a", "--title=b", "-o", "x", "p"}, "'--title' given twice"},
      {{"pack", "--level", "13", "-o", "x", "p"}, "from 0 to 12, not '13'"},
      {{"pack", "--level=", "-o", "x", "p"}, "from 0 to 12, not ''"},
      {{"pack", "--level", "-1", "-o", "x", "p"}, "not '-1'"},
      {{"pack", "--level", "10", "--zlib", "-o", "x", "p"}, "from 0 to 9 with --zlib, not '10'"},
      {{"pack", "--folder", "d", "--run", "r", "--level", "10", "-o", "x"},
       "from 0 to 9 with LZMA2, not '10'"},
      {{"pack", "--folder", "d", "--run", "r", "--compression", "zlib", "--level", "13", "-o", "x"},
       "from 0 to 12, not '13'"},
      {{"pack", "--folder", "d", "--run", "r", "--compression", "xz", "-o", "x"},
       "the compression must be lzma2 or zlib, not 'xz'"},
      {{"pack", "--compression", "zlib", "-o", "x", "p"}, "--compression codes --folder's data"},
      {{"pack", "--folder", "d", "--run", "r", "--filter", "arm", "-o", "x"},
       "the filter must be auto, x86-64, x86 or none, not 'arm'"},
      {{"pack", "--folder", "d", "--run", "r", "--compression", "zlib", "--filter", "x86", "-o",
        "x"},
       "--filter goes before LZMA2"},
      {{"pack", "--threads", "0", "-o", "x", "p"}, "threads must be from 1 to 1024, not '0'"},
      {{"pack", "--threads", "2x", "-o", "x", "p"}, "not '2x'"},
      {{"pack", "--no-startup-prompt", "--startup-prompt", "-o", "x", "p"}, "contradict"},
      {{"pack", "--store-header=yes", "-o", "x", "p"}, "takes no value"},
      {{"info", "--json=1", "i.exe"}, "takes no value"},
      {{"info"}, "info: no installer given"},
      {{"verify", "a.exe", "b.exe"}, "unexpected argument 'b.exe'"},
      {{"verify", "-x", "a.exe"}, "unknown option '-x'"},
      {{"extract", "i.exe"}, "extract: no output given"},
      {{"extract", "-o", "p.exe", "--blocks", "d", "--blocks", "e", "i.exe"}, "given twice"},
  };
  for (const auto& c : cases) {
    const Result r = Tool(c.args);
    // Printing the arguments on a failure tells which of the many cases broke.
    EXPECT_EQ(r.code, 2) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos)
        << ::testing::PrintToString(c.args) << ": " << r.err;
  }
}

// Both help spellings of every command must succeed, print to standard output only, start with
// that command's usage line and list the exit codes. "help <command>" must print the very same
// text as "<command> --help".
TEST(SfxToolCommandLine, EachCommandHasHelp) {
  for (const std::string command : {"pack", "info", "verify", "extract"}) {
    for (const std::string flag : {"--help", "-h"}) {
      const Result r = Tool({command, flag});
      EXPECT_EQ(r.code, 0);
      // rfind from position 0 can only match at the start, so this checks that the output begins
      // with the usage line.
      EXPECT_EQ(r.out.rfind("Usage: sfxtool " + command, 0), 0u) << r.out;
      EXPECT_NE(r.out.find("Exit codes"), std::string::npos);
      EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(Tool({"help", command}).out, Tool({command, "--help"}).out);
  }
  // The top-level help must mention every command, extract included.
  const Result top = Tool({"--help"});
  EXPECT_EQ(top.code, 0);
  EXPECT_NE(top.out.find("extract"), std::string::npos);
}

// Both "--loader=PATH" and "--output PATH" must take their values. The "--" ends the options, so
// what follows is read as the setup program. The installer written must then pass verify.
TEST(SfxToolCommandLine, OptionsTakeBothSpellingsAndDashDashEndsThem) {
  TempDir dir;
  WriteBytes(dir / "ldr", FakeLoader());
  WriteBytes(dir / "-prog", fixtures::ProgramBytes(500));
  const Result r = Tool({"pack", "--loader=" + (dir / "ldr"), "--output", dir / "i.exe",
                         "--level=3", "--", dir / "-prog"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Tool({"verify", dir / "i.exe"}).code, 0);
}

TEST(SfxToolHelp, OptionTextsAreWrappedAtEightyColumns) {
  const auto none = [](const std::string&) {};
  // The third row's last field, "not in --help", must not appear in the output. Help adds the -h,
  // --help row after the table's rows by itself.
  const std::vector<sfxtool::Option> table = {
      {"output", 'o', "FILE",
       "the installer to write, which is a text long enough to be wrapped onto a second line",
       false, none},
      {"execution-level-long", 0, "LEVEL", "on a line below", false, none},
      {"x", 0, nullptr, "see " + std::string(56, 'p'), false, none, "not in --help"},
  };
  EXPECT_EQ(sfxtool::Help("Intro\n", table, "Outro\n"),
            "Intro\n"
            "\n"
            "Options:\n"
            "  -o, --output FILE      the installer to write, which is a text long enough to\n"
            "                         be wrapped onto a second line\n"
            "  --execution-level-long LEVEL\n"
            "                         on a line below\n"
            "  --x                    see\n"
            "                         " +
                std::string(56, 'p') +
                "\n"
                "  -h, --help             this text\n"
                "\n"
                "Outro\n");

  // Besides the table built here, the real help of the tool and of every command must keep each
  // line within kHelpWidth.
  std::vector<std::vector<std::string>> commands = {{"--help"}};
  for (const std::string& command : sfxtool::CommandNames()) commands.push_back({command, "-h"});
  for (const auto& args : commands) {
    std::istringstream lines(Tool(args).out);
    for (std::string line; std::getline(lines, line);)
      EXPECT_LE(line.size(), sfxtool::kHelpWidth) << args[0] << ": " << line;
  }
}

// ManualEntries turns each row into a roff .TP entry. Option names are bold with dashes written
// \-, and .BI makes an option's value italic. Each text is capitalised and ends with one period,
// so "say nothing." gets no second one. Inside texts, option names turn bold and the row's value
// name turns italic only as a whole word (not DIRS or DIR-2). A backslash becomes \e. Here a
// hyphen before a digit is escaped, while the one in start-up stays.
TEST(SfxToolManualPage, EntriesAreTheTableInRoff) {
  const auto none = [](const std::string&) {};
  std::string words;
  for (int i = 0; i < 15; ++i) words += "word ";
  // The root row's extra text follows the option text, one sentence per line. The last row's text
  // wraps, so "../x" starts a line and gets \& in front; this keeps roff from reading a line that
  // begins with a dot as a request.
  const std::vector<sfxtool::Option> table = {
      {"output", 'o', "FILE", "the file to write (required)", false, none},
      {"quiet", 'q', nullptr, "say nothing.", false, none},
      {"raw-names", 0, nullptr, "keep --output's name as given: start-up, -1, UTF-8, a\\b", false,
       none},
      {"root", 0, "DIR", "files of DIR, not DIRS or DIR-2; see ../DIR", true, none,
       "Names: no .., drive or :. Each sentence on a line."},
      {"long", 0, nullptr, words + "../x", false, none},
  };
  EXPECT_EQ(sfxtool::ManualEntries(table),
            ".TP\n"
            ".BI \\-o \" FILE\\fR, \" \\-\\-output \" FILE\"\n"
            "The file to write (required).\n"
            ".TP\n"
            ".BR \\-q \", \" \\-\\-quiet\n"
            "Say nothing.\n"
            ".TP\n"
            ".B \\-\\-raw\\-names\n"
            "Keep \\fB\\-\\-output\\fR's name as given: start-up, \\-1, UTF\\-8, a\\eb.\n"
            ".TP\n"
            ".BI \\-\\-root \" DIR\"\n"
            "Files of \\fIDIR\\fR, not DIRS or DIR\\-2; see ../\\fIDIR\\fR.\n"
            "Names: no .., drive or :.\n"
            "Each sentence on a line.\n"
            ".TP\n"
            ".B \\-\\-long\n"
            "Word word word word word word word word word word word word word word word\n"
            "\\&../x.\n");
}

// The option sections of the committed page are what the tables give, in
// full; the rest of the page is the author's.
TEST(SfxToolManualPage, TheCommittedPageHasTheTablesOptions) {
  // The committed page is compared as text. Each command's option section must be exactly what
  // ManualOptions gives for it, and a command whose table gives nothing must have no such section.
  const Bytes bytes = ReadBytes(SFXTOOL_MAN_PAGE);
  const std::string page(bytes.begin(), bytes.end());
  // Appended to a mismatch's message, so the failure says how to bring the page back in line with
  // the tables.
  const std::string regenerate =
      "; run 'cmake --build build/native --target manual-page' and commit doc/sfxtool.1";
  for (const std::string& command : sfxtool::CommandNames()) {
    const std::string title = sfxtool::OptionSectionTitle(command);
    const std::string generated = sfxtool::ManualOptions(command);
    const std::optional<std::string> committed = sfxtool::SectionText(page, title);
    // An empty ManualOptions result means the command has no options, so any section for it is
    // refused.
    if (generated.empty()) {
      EXPECT_FALSE(committed) << command << " has no options, but the page has " << title;
      continue;
    }
    ASSERT_TRUE(committed) << "the page has no section " << title << " for " << command;
    EXPECT_EQ(*committed, generated)
        << "the page's " << title << " are not those of " << command << "'s table" << regenerate;
  }
  // Nor is any section there twice, or for a command without options.
  EXPECT_NO_THROW(sfxtool::WithOptionSections(page));

  // The commands it describes are the tool's.
  std::istringstream lines(sfxtool::SectionText(page, "COMMANDS").value_or(""));
  std::vector<std::string> commands;
  // In the COMMANDS section, a command's name is the ".B " line right after a ".TP". "before"
  // carries the previous line, so names are collected in page order and must equal CommandNames,
  // order included.
  for (std::string line, before; std::getline(lines, line); before = line)
    if (before == ".TP" && line.rfind(".B ", 0) == 0) commands.push_back(line.substr(3));
  EXPECT_EQ(commands, sfxtool::CommandNames());
}

// WithOptionSections replaces the generated part of each "<COMMAND> OPTIONS" section with the
// table's text and keeps everything else. That covers the .TH line, the text from a .PP onward
// inside a section (here ".PP\nKept."), and other sections such as SEE ALSO. An empty section,
// like EXTRACT OPTIONS here, is filled in.
TEST(SfxToolManualPage, OnlyTheOptionSectionsAreRewritten) {
  const std::string pack = sfxtool::ManualOptions("pack");
  const std::string extract = sfxtool::ManualOptions("extract");
  const std::string info = sfxtool::ManualOptions("info");
  const std::string page =
      ".TH X 1\n.SH PACK OPTIONS\n.TP\nold\n.SH INFO OPTIONS\nstale\n.PP\nKept.\n"
      ".SH EXTRACT OPTIONS\n.SH SEE ALSO\nKept too.\n";
  EXPECT_EQ(sfxtool::WithOptionSections(page),
            ".TH X 1\n.SH PACK OPTIONS\n" + pack + ".SH INFO OPTIONS\n" + info +
                ".PP\nKept.\n.SH EXTRACT OPTIONS\n" + extract + ".SH SEE ALSO\nKept too.\n");

  struct Case {
    std::string page;
    std::string message;
  };
  // A page is refused with a ToolError naming the section if it lacks a section for a command with
  // options, has one for verify, which has no options, or has a section twice.
  const Case refused[] = {
      {".SH PACK OPTIONS\n.SH INFO OPTIONS\n", "no section 'EXTRACT OPTIONS'"},
      {".SH PACK OPTIONS\n.SH INFO OPTIONS\n.SH EXTRACT OPTIONS\n.SH VERIFY OPTIONS\n",
       "'VERIFY OPTIONS' is for no command with options"},
      {".SH PACK OPTIONS\n.SH INFO OPTIONS\n.SH EXTRACT OPTIONS\n.SH INFO OPTIONS\n",
       "'INFO OPTIONS' is there twice"},
  };
  // ADD_FAILURE fires only when nothing is thrown; the ToolError that is thrown must carry the
  // case's message.
  for (const Case& c : refused) {
    try {
      sfxtool::WithOptionSections(c.page);
      ADD_FAILURE() << c.page;
    } catch (const sfxtool::ToolError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// Whether an option may repeat is its row's flag; its text says so too.
TEST(SfxToolCommandLine, TextsSayWhichOptionsRepeat) {
  // The loop below would pass with nothing checked if the tables were empty, so pack at least must
  // have options. For each option, "repeatable" must appear in its text exactly when its
  // repeatable flag is set; its last spelling names it in a failure.
  ASSERT_FALSE(sfxtool::OptionSummaries("pack").empty());
  for (const std::string& command : sfxtool::CommandNames())
    for (const auto& o : sfxtool::OptionSummaries(command))
      EXPECT_EQ(o.text.find("repeatable") != std::string::npos, o.repeatable)
          << command << " " << o.spellings.back();
}

// std::system returns a wait status. The exit code is taken from it only on a normal exit;
// anything else gives -1, which matches no expected code.
int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The built program: its exit codes, its streams, and its default loader,
// the SetupLdr.exe beside it.
TEST(SfxToolProgram, RunsWithTheLoaderBesideIt) {
  TempDir dir;
  // The built program is copied into an empty folder, so at first no SetupLdr.exe stands beside it
  // and pack must fail for want of a loader.
  fs::copy_file(SFXTOOL_EXE, dir / "sfxtool");
  WriteBytes(dir / "setup.exe", fixtures::ProgramBytes(20000));
  // Every command runs inside the folder, so inst.exe and setup.exe resolve there and the streams
  // land in the files out and err.
  const std::string cd = "cd '" + dir.Path().string() + "' && ";

  EXPECT_EQ(Shell(cd + "./sfxtool pack -o inst.exe setup.exe >out 2>err"), 2);
  EXPECT_NE(ReadBytes(dir / "err").size(), 0u);
  const Bytes err = ReadBytes(dir / "err");
  EXPECT_NE(std::string(err.begin(), err.end()).find("no loader given"), std::string::npos);
  // The refusal writes no installer.
  EXPECT_FALSE(fs::exists(dir / "inst.exe"));

  const Bytes loader = FakeLoader(4000);
  // With a SetupLdr.exe beside the program, pack finds it without --loader. The installer begins
  // with the loader's bytes and is larger, since the payload follows.
  WriteBytes(dir / "SetupLdr.exe", loader);
  EXPECT_EQ(Shell(cd + "./sfxtool pack --title 'Mon Produit' -o inst.exe setup.exe >out 2>err"), 0);
  EXPECT_EQ(ReadBytes(dir / "err").size(), 0u);  // no progress line off a terminal
  const Bytes installer = ReadBytes(dir / "inst.exe");
  ASSERT_GT(installer.size(), loader.size());
  EXPECT_TRUE(std::equal(loader.begin(), loader.end(), installer.begin()));

  EXPECT_EQ(Shell(cd + "./sfxtool verify inst.exe >out 2>err"), 0);
  EXPECT_EQ(ReadBytes(dir / "err").size(), 0u);
  // Extracting must give back the setup program byte for byte.
  EXPECT_EQ(Shell(cd + "./sfxtool extract -o again.exe inst.exe >out 2>err"), 0);
  EXPECT_EQ(ReadBytes(dir / "again.exe"), ReadBytes(dir / "setup.exe"));

  // Appending one byte after the payload makes verify and info --json report damage with exit code
  // 1, and verify prints nothing on standard output. A missing file and an unknown command give
  // exit code 2, like the command line errors above.
  Bytes damaged = installer;
  damaged.push_back(0);
  WriteBytes(dir / "damaged.exe", damaged);
  EXPECT_EQ(Shell(cd + "./sfxtool verify damaged.exe >out 2>err"), 1);
  EXPECT_EQ(ReadBytes(dir / "out").size(), 0u);
  EXPECT_EQ(Shell(cd + "./sfxtool info --json damaged.exe >out 2>err"), 1);
  EXPECT_EQ(Shell(cd + "./sfxtool verify missing.exe >out 2>err"), 2);
  EXPECT_EQ(Shell(cd + "./sfxtool frobnicate >out 2>err"), 2);
}

}  // namespace
