// The command tail reaches the setup program as typed: the hand-over line is
// wide text, started with CreateProcessW, in both failure flows.
#include <gtest/gtest.h>

#include <string>

#include "core/SetupLdr.h"
#include "core/Texts.h"
#include "support/Fixtures.h"
#include "support/failfast/FailFastCore.h"

namespace {

using fake::FakePlatform;
using fake::Widen;

struct Ran {
  int exitCode;
  FakePlatform p;
};

// A sound installer that asks its start-up question unless /SP- is given,
// at C:\Setup\inst.exe (or `ownPath`), started with `tail` after its quoted
// name, through the build of `failFast`'s flow. The question is answered Yes.
Ran RunWith(const std::u16string& tail, bool failFast, bool utf8 = false,
            const std::string& ownPath = "C:\\Setup\\inst.exe") {
  Ran run{0, FakePlatform()};
  FakePlatform& p = run.p;
  p.utf8AnsiCodePage = utf8;
  p.moduleFileName = ownPath;
  fixtures::Install(p, authoring::BuildInstaller(fixtures::SoundSpec(3000, "Mon Produit", false)));
  p.commandLineW = u"\"" + Widen(ownPath) + u"\" " + tail;
  run.exitCode = failFast ? failfast::LoaderMain(p) : core::LoaderMain(p);
  return run;
}

// The line up to the offsets, as the setup program gets it.
std::string Head(const FakePlatform& p) {
  return p.createdFolders.at(0) + "\\LDQDAA66D2B.tmp /SL C:\\Setup\\inst.exe ";
}

const char16_t kCyrillicJapanese[] =
    u"/D=C:\\\u041F\u0440\u043E\u0433\u0440\u0430\u043C\u043C\u044B-\u30D7\u30ED\u30B0\u30E9"
    u"\u30E0";

TEST(WideTail, TheSetupProgramGetsTheTailAsTyped) {
  const std::u16string tails[] = {
      std::u16string(u"/S ") + kCyrillicJapanese,
      u"\u0141\u00F3d\u017A-Gy\u0151r \uFF02/SP-\uFF02",     // best fit: another text in ANSI
      u"\"\U0001F600 x\" \U0001F600",                        // a surrogate pair
      u"a\xD800 b",                                          // a lone surrogate
      u"\"C:\\\u041C\u043E\u0438 \u0444\\\\\" \\\"x\\\"  ",  // quotes, backslashes, blanks
      u"",
  };
  for (const bool failFast : {false, true}) {
    for (const auto& tail : tails) {
      SCOPED_TRACE(fake::Utf8(tail) + (failFast ? " (fail fast)" : ""));
      Ran run = RunWith(tail, failFast);
      EXPECT_EQ(run.exitCode, 0);
      ASSERT_EQ(run.p.started.size(), 1u);
      // The offsets follow the own path; what precedes the tail is as ever.
      const std::u16string& line = run.p.started[0].commandLineW;
      const std::u16string head = Widen(Head(run.p));
      ASSERT_EQ(line.compare(0, head.size(), head), 0) << fake::Utf8(line);
      const std::size_t tailAt = line.find(u' ', line.find(u' ', head.size()) + 1) + 1;
      EXPECT_EQ(line.substr(tailAt), tail);
      // An ANSI program reads the code page's form of that line.
      EXPECT_EQ(run.p.started[0].commandLine, run.p.AnsiForm(line));
      // No ASCII /SP- (the fullwidth look-alike is none): the question was
      // asked.
      EXPECT_EQ(run.p.CountCalls("MessageBoxA"), 1);
    }
  }
}

// Where the tail and the paths are exact in the code page, the ANSI line is
// the one the loader handed over before the line was wide, byte for byte.
TEST(WideTail, AnExactTailAndExactPathsGiveTheAnsiLineOfOld) {
  const std::string own = "C:\\Mes fichiers \xE9t\xE9\\inst.exe";
  const std::string tail = "/x \"\xC9t\xE9 \xFF\"\t/SP-  ";
  Ran run = RunWith(Widen(tail), false, false, own);
  ASSERT_EQ(run.p.started.size(), 1u);
  EXPECT_EQ(run.p.CountCalls("MessageBoxA"), 0);
  const std::string& line = run.p.started[0].commandLine;
  const std::string expectedHead =
      run.p.createdFolders.at(0) + "\\LDQDAA66D2B.tmp /SL \"" + own + "\" ";
  ASSERT_EQ(line.compare(0, expectedHead.size(), expectedHead), 0) << line;
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
  EXPECT_EQ(run.p.started[0].commandLineW, Widen(line));
}

// The part after the program's path holds at most 4096 UTF-16 units: a
// surrogate pair counts two, a Cyrillic letter one even where the ANSI code
// page (UTF-8) writes it in two bytes.
TEST(WideTail, TheLineIsLimitedTo4096Utf16Units) {
  struct Case {
    const char* what;
    char16_t unit;  // the tail's filler, or 0: surrogate pairs
    bool utf8;
  } cases[] = {
      {"ASCII", u'x', false},
      {"Cyrillic", u'\u0416', false},
      {"Cyrillic under UTF-8", u'\u0416', true},
      {"surrogate pairs", 0, false},
  };
  for (const bool failFast : {false, true}) {
    for (const auto& c : cases) {
      for (const std::size_t over : {0u, 1u}) {
        SCOPED_TRACE(std::string(c.what) + (over ? " past the limit" : " at the limit") +
                     (failFast ? " (fail fast)" : ""));
        // "/SL C:\Setup\inst.exe <offsets> " first: its length from a plain run.
        const Ran plain = RunWith(u"", failFast, c.utf8);
        ASSERT_EQ(plain.p.started.size(), 1u);
        const std::u16string& plainLine = plain.p.started[0].commandLineW;
        const std::size_t fixed = plainLine.size() - plainLine.find(u"/SL ");
        std::size_t room = core::kMaxFormatResult - fixed + over;
        std::u16string tail = u"/SP- ";
        room -= tail.size();
        if (c.unit == 0) {
          for (; room >= 2; room -= 2) tail += u"\U0001F600";
          tail.append(room, u'y');
        } else {
          tail.append(room, c.unit);
        }
        Ran run = RunWith(tail, failFast, c.utf8);
        // The switch holds: the only box is the failure's.
        EXPECT_EQ(run.p.CountCalls("MessageBoxA"), static_cast<int>(over));
        if (!over) {
          EXPECT_EQ(run.exitCode, 0);
          ASSERT_EQ(run.p.started.size(), 1u);
          const std::u16string& line = run.p.started[0].commandLineW;
          EXPECT_EQ(line.size() - line.find(u"/SL "), core::kMaxFormatResult);
        } else {
          EXPECT_EQ(run.exitCode, core::kExitFailed);
          ASSERT_EQ(run.p.boxes.size(), 1u);
          EXPECT_EQ(run.p.boxes[0].text, "Format result longer than 4096 characters.");
          EXPECT_TRUE(run.p.started.empty());
          EXPECT_TRUE(run.p.TemporaryFilesLeft().empty());
          EXPECT_TRUE(run.p.TemporaryFoldersLeft().empty());
        }
      }
    }
  }
}

}  // namespace
