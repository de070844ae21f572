// sfxtool's command line, run in-process and as the built program.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>
#include <tuple>

#include "SfxToolHarness.h"
#include "support/Fixtures.h"

namespace {

using namespace sfxtest;

TEST(SfxToolCommandLine, BadCommandLinesAreExitCodeTwoWithAMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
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
    EXPECT_EQ(r.code, 2) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos)
        << ::testing::PrintToString(c.args) << ": " << r.err;
  }
}

TEST(SfxToolCommandLine, EachCommandHasHelp) {
  for (const std::string command : {"pack", "info", "verify", "extract"}) {
    for (const std::string flag : {"--help", "-h"}) {
      const Result r = Tool({command, flag});
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.out.rfind("Usage: sfxtool " + command, 0), 0u) << r.out;
      EXPECT_NE(r.out.find("Exit codes"), std::string::npos);
      EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(Tool({"help", command}).out, Tool({command, "--help"}).out);
  }
  const Result top = Tool({"--help"});
  EXPECT_EQ(top.code, 0);
  EXPECT_NE(top.out.find("extract"), std::string::npos);
}

TEST(SfxToolCommandLine, OptionsTakeBothSpellingsAndDashDashEndsThem) {
  TempDir dir;
  WriteBytes(dir / "ldr", FakeLoader());
  WriteBytes(dir / "-prog", fixtures::ProgramBytes(500));
  const Result r = Tool({"pack", "--loader=" + (dir / "ldr"), "--output", dir / "i.exe",
                         "--level=3", "--", dir / "-prog"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Tool({"verify", dir / "i.exe"}).code, 0);
}

// The items of each section of the manual page (the line after each ".TP"),
// one entry a spelling, with what the item's text says of repeating it.
using ManualEntry = std::tuple<std::string, std::string, bool>;  // spelling, value, repeatable

std::map<std::string, std::vector<ManualEntry>> ManualItems(const std::string& page) {
  std::map<std::string, std::vector<ManualEntry>> out;
  std::istringstream lines(page);
  std::string line, section;
  bool item = false;
  std::vector<ManualEntry>* open = nullptr;  // the item whose text is being read
  std::size_t first = 0;
  auto unroff = [](std::string word) {
    for (auto at = word.find("\\-"); at != std::string::npos; at = word.find("\\-", at))
      word.erase(at, 1);
    if (const auto at = word.find("\\fR"); at != std::string::npos) word.resize(at);
    while (!word.empty() && word.front() == ' ') word.erase(0, 1);
    while (!word.empty() && word.back() == ' ') word.pop_back();
    return word;
  };
  while (std::getline(lines, line)) {
    if (line.rfind(".SH ", 0) == 0 || line == ".PP" || line == ".TP") open = nullptr;
    if (line.rfind(".SH ", 0) == 0) section = line.substr(4);
    if (item) {
      item = false;
      const bool pairs = line.rfind(".BI ", 0) == 0;
      std::vector<std::string> words;  // roff's arguments: words or quoted strings
      for (std::size_t at = line.find(' '); at != std::string::npos && at < line.size();) {
        while (at < line.size() && line[at] == ' ') ++at;
        if (at >= line.size()) break;
        const bool quoted = line[at] == '"';
        const std::size_t end = quoted ? line.find('"', at + 1) : line.find(' ', at);
        words.push_back(
            line.substr(at + quoted, (end == std::string::npos ? line.size() : end) - at - quoted));
        at = end == std::string::npos ? end : end + quoted;
      }
      open = &out[section];
      first = open->size();
      for (std::size_t k = 0; k < words.size(); k += pairs ? 2 : 1)
        open->emplace_back(unroff(words[k]),
                           pairs && k + 1 < words.size() ? unroff(words[k + 1]) : "", false);
      continue;
    }
    item = line == ".TP";
    if (open && line.find("repeatable") != std::string::npos)
      for (std::size_t k = first; k < open->size(); ++k) std::get<2>((*open)[k]) = true;
  }
  return out;
}

// Both ways: every option of the table is an item of its command's section,
// with its value's name and whether it repeats, and every item an option.
TEST(SfxToolCommandLine, TheManualPageListsTheOptionsAsTheTableHasThem) {
  const Bytes page = ReadBytes(SFXTOOL_MAN_PAGE);
  auto items = ManualItems(std::string(page.begin(), page.end()));

  std::vector<std::string> commands;
  for (const auto& entry : items["COMMANDS"]) commands.push_back(std::get<0>(entry));
  EXPECT_EQ(commands, sfxtool::CommandNames());

  ASSERT_FALSE(sfxtool::OptionSpellings("pack").empty());
  for (const std::string& command : sfxtool::CommandNames()) {
    std::vector<ManualEntry> table;
    for (const auto& o : sfxtool::OptionSpellings(command))
      table.emplace_back(o.spelling, o.value, o.repeatable);
    std::string title = command + " OPTIONS";
    for (char& c : title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::vector<ManualEntry> manual = items[title];
    std::sort(table.begin(), table.end());
    std::sort(manual.begin(), manual.end());
    EXPECT_EQ(manual, table) << title;
  }
}

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The built program: its exit codes, its streams, and its default loader,
// the SetupLdr.exe beside it.
TEST(SfxToolProgram, RunsWithTheLoaderBesideIt) {
  TempDir dir;
  fs::copy_file(SFXTOOL_EXE, dir / "sfxtool");
  WriteBytes(dir / "setup.exe", fixtures::ProgramBytes(20000));
  const std::string cd = "cd '" + dir.Path().string() + "' && ";

  EXPECT_EQ(Shell(cd + "./sfxtool pack -o inst.exe setup.exe >out 2>err"), 2);
  EXPECT_NE(ReadBytes(dir / "err").size(), 0u);
  const Bytes err = ReadBytes(dir / "err");
  EXPECT_NE(std::string(err.begin(), err.end()).find("no loader given"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "inst.exe"));

  const Bytes loader = FakeLoader(4000);
  WriteBytes(dir / "SetupLdr.exe", loader);
  EXPECT_EQ(Shell(cd + "./sfxtool pack --title 'Mon Produit' -o inst.exe setup.exe >out 2>err"), 0);
  EXPECT_EQ(ReadBytes(dir / "err").size(), 0u);  // no progress line off a terminal
  const Bytes installer = ReadBytes(dir / "inst.exe");
  ASSERT_GT(installer.size(), loader.size());
  EXPECT_TRUE(std::equal(loader.begin(), loader.end(), installer.begin()));

  EXPECT_EQ(Shell(cd + "./sfxtool verify inst.exe >out 2>err"), 0);
  EXPECT_EQ(ReadBytes(dir / "err").size(), 0u);
  EXPECT_EQ(Shell(cd + "./sfxtool extract -o again.exe inst.exe >out 2>err"), 0);
  EXPECT_EQ(ReadBytes(dir / "again.exe"), ReadBytes(dir / "setup.exe"));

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
