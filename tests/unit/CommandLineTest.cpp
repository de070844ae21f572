// The command tail, its parameters and switches.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "core/CmnFunc2.h"
#include "support/FakePlatform.h"

using namespace core;
using fake::Widen;

namespace {

using Params = std::vector<std::u16string>;

// Latin-1 texts as wide text: the tables below hold characters up to U+00FF.
Params Wide(const std::vector<std::string>& latin1) {
  Params out;
  for (const auto& s : latin1) out.push_back(Widen(s));
  return out;
}

Params SplitWithTakeParam(const std::u16string& tail) {
  Params params;
  const char16_t* pos = tail.c_str();
  for (;;) {
    const WideString param = TakeParam(pos);
    EXPECT_EQ(param.text[param.size], u'\0');
    if (param.size == 0) break;
    params.emplace_back(param.View());
  }
  // The end mark leaves the position at the end of text.
  EXPECT_EQ(*pos, u'\0');
  return params;
}

std::string Escaped(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (c < 0x20 || c > 0x7E) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04X", static_cast<unsigned>(c));
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out.size() > 80 ? out.substr(0, 80) + "...(" + std::to_string(s.size()) + ")" : out;
}
std::string Escaped(const std::string& latin1) { return Escaped(Widen(latin1)); }

std::u16string ParamText(platform::Platform& p, std::int32_t index) {
  return std::u16string(ParamAt(p, index).View());
}

}  // namespace

TEST(CommandTail, PassesOverTheOwnNameAndTheSpacesAfterIt) {
  struct Case {
    std::string commandLine, tail;
  } cases[] = {
      {"prog.exe /SP- x", "/SP- x"},
      {"\"D:\\Program Files\\prog.exe\"  /SP-  ", "/SP-  "},
      {"D:\\a\"b k\"d\\prog.exe x", "x"},
      {"prog.exe \t x", "\t x"},
      {"prog.exe\t/SP-", ""},
      {"\"prog.exe\"/SP-", ""},
      {"\"D:\\a b\\prog.exe /SP-", ""},
      {" prog.exe x", "prog.exe x"},
      {"   ", ""},
      {"", ""},
      // Every byte 0x01 to 0x1F belongs to the name, and the tail is copied
      // as it is: quotes, tabs, line breaks and trailing spaces stay.
      {"a\x01\x1F\r\nb c", "c"},
      {"p x \"y\"\t\r\n ", "x \"y\"\t\r\n "},
      {"pr\xE9g.exe \xFFx", "\xFFx"},
  };
  for (const auto& c : cases) {
    const std::u16string line = Widen(c.commandLine);
    EXPECT_EQ(CommandTailOf(line.c_str()), Widen(c.tail)) << Escaped(c.commandLine);
    fake::FakePlatform p;
    p.commandLine = c.commandLine;
    EXPECT_EQ(CommandTail(p), Widen(c.tail)) << Escaped(c.commandLine);
    EXPECT_EQ(p.CallNames(), std::vector<std::string>{"GetCommandLineW"});
  }
  EXPECT_EQ(CommandTailOf(nullptr), std::u16string());
}

// The tail is the wide command line's own text: what the ANSI code page
// lacks (Cyrillic, Japanese, a surrogate pair, a lone surrogate) and what it
// would approximate (best fit: L-stroke as L, the fullwidth quote as a
// quote) stay as typed, and split by the same rules.
TEST(CommandTail, IsTheWideTextAsTyped) {
  struct Case {
    std::u16string commandLine, tail;
    Params params;
  } cases[] = {
      {u"prog.exe /S /D=C:\\\u041F\u0440\u043E\u0433-\u30D7\u30ED",
       u"/S /D=C:\\\u041F\u0440\u043E\u0433-\u30D7\u30ED",
       {u"/S", u"/D=C:\\\u041F\u0440\u043E\u0433-\u30D7\u30ED"}},
      {u"\"C:\\\u30D7 x\\prog.exe\" \u0141\u00F3d\u017A \uFF02/SP-\uFF02",
       u"\u0141\u00F3d\u017A \uFF02/SP-\uFF02",
       {u"\u0141\u00F3d\u017A", u"\uFF02/SP-\uFF02"}},
      {u"prog.exe \"a \U0001F600\" \U0001F600\U0001F600",
       u"\"a \U0001F600\" \U0001F600\U0001F600",
       {u"a \U0001F600", u"\U0001F600\U0001F600"}},
      {u"prog.exe a\xDC00\xD800"
       u"b",
       u"a\xDC00\xD800"
       u"b",
       {u"a\xDC00\xD800"
        u"b"}},
      // Backslashes are characters and never escape a quote.
      {u"prog.exe \"C:\\\u041C\u043E\u0438 \u0444\\\\\" \\\"x\\\"",
       u"\"C:\\\u041C\u043E\u0438 \u0444\\\\\" \\\"x\\\"",
       {u"C:\\\u041C\u043E\u0438 \u0444\\\\", u"\\x\\"}},
      {u"\u30D7.exe", u"", {}},
      {u"\u30D7.exe\u3000/SP-", u"", {}},  // the ideographic space is no space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Escaped(c.commandLine));
    EXPECT_EQ(CommandTailOf(c.commandLine.c_str()), c.tail);
    EXPECT_EQ(SplitWithTakeParam(c.tail), c.params);
    fake::FakePlatform p;
    p.commandLineW = c.commandLine;
    EXPECT_EQ(CommandTail(p), c.tail);
    ASSERT_EQ(CountParams(p), static_cast<std::int32_t>(c.params.size()));
    for (std::size_t i = 0; i < c.params.size(); ++i)
      EXPECT_EQ(ParamText(p, static_cast<std::int32_t>(i + 1)), c.params[i]);
    // Only the ASCII switch is one: never its fullwidth look-alike.
    EXPECT_FALSE(HasSwitch(p, "SP-"));
    p.commandLineW = c.commandLine + u" /sp-";
    EXPECT_TRUE(HasSwitch(p, "SP-"));
  }
}

TEST(TakeParam, SplitsTheTailByItsQuotingRules) {
  const std::string x5000(5000, 'x');
  const std::string y4096(MaxParamLength, 'y');
  struct Case {
    std::string tail;
    std::vector<std::string> params;
  } cases[] = {
      {"a b", {"a", "b"}},
      {"  \"a b\" z", {"a b", "z"}},
      {"ab\"k d\"e f", {"abk de", "f"}},
      {"a\"\"b", {"ab"}},
      {"\"a\"\" b\"", {"a b"}},
      {"\"\" x", {"x"}},
      {"a \"\" b", {"a", "b"}},
      {"\"\"\"\"z", {"z"}},
      {"\"\"\"q\"", {"q"}},
      {"\"abc", {"abc"}},
      {"x \"a b\t\r\n", {"x", "a b\t\r\n"}},  // never closed: runs to the end
      {"a \"", {"a"}},
      {"\" ", {" "}},
      {"\"\t\"x", {"\tx"}},
      {"x\ty", {"x", "y"}},
      {"/SP- \"/sp-\"", {"/SP-", "/sp-"}},
      {"\xE9t\xE9 \xFF", {"\xE9t\xE9", "\xFF"}},
      {"\"\"", {}},
      {" \t\r\n\x01\x1F ", {}},
      {"", {}},
      {"\"\" \"\"\t\"\"\"", {}},  // separators, empty pairs and one lone quote
      {x5000, {std::string(4096, 'x'), std::string(904, 'x')}},
      {y4096 + "\"zz\"w", {y4096, "zzw"}},
      {std::string(4096, 'b'), {std::string(4096, 'b')}},
      {std::string(4097, 'b'), {std::string(4096, 'b'), "b"}},
      {std::string(8192, 'c') + " d", {std::string(4096, 'c'), std::string(4096, 'c'), "d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Escaped(c.tail));
    const std::u16string tail = Widen(c.tail);
    const Params params = Wide(c.params);
    EXPECT_EQ(SplitWithTakeParam(tail), params);
    EXPECT_EQ(CountParamsIn(tail.c_str()), static_cast<std::int32_t>(params.size()));

    // The same list through the process command line.
    fake::FakePlatform p;
    p.commandLine = "prog.exe " + c.tail;
    const std::int32_t count = CountParams(p);
    ASSERT_EQ(count, static_cast<std::int32_t>(params.size()));
    for (std::int32_t i = 1; i <= count; ++i) EXPECT_EQ(ParamText(p, i), params[i - 1]) << i;
    EXPECT_EQ(ParamText(p, count + 1), u"");
    EXPECT_EQ(ParamText(p, count + 2), u"");
    EXPECT_EQ(ParamText(p, -1), u"");
  }
}

TEST(TakeParam, StopsAtTheSeparatorOrTheBoundWithoutConsumingIt) {
  const std::u16string text = u"ab  cd";
  const char16_t* pos = text.c_str();
  EXPECT_EQ(TakeParam(pos).View(), u"ab");
  EXPECT_EQ(pos, text.c_str() + 2);
  EXPECT_EQ(TakeParam(pos).View(), u"cd");
  EXPECT_EQ(pos, text.c_str() + text.size());

  const std::u16string plain = std::u16string(4096, u'x') + u"yz";
  pos = plain.c_str();
  EXPECT_EQ(TakeParam(pos).size, 4096u);
  EXPECT_EQ(pos, plain.c_str() + 4096);  // the first unit not copied
}

// A quoted run that starts below the bound is copied whole: the parameter
// grows past 4096 characters instead of being cut, and the bound stops it
// right after the run.
TEST(TakeParam, AQuotedRunStartedBelowTheBoundIsKeptWhole) {
  const std::string y4095(4095, 'y');
  const std::string y4094(4094, 'y');
  const std::string longRun(10000, 'q');
  struct Case {
    std::string tail;
    std::vector<std::string> params;
  } cases[] = {
      {y4095 + "\"a b\"w", {y4095 + "a b", "w"}},
      {y4094 + "\"ab\"\"cd\" e", {y4094 + "ab", "cd", "e"}},
      {"\"" + longRun + "\"", {longRun}},
      {"\"" + longRun, {longRun}},
      {"x\"" + longRun + " t", {"x" + longRun + " t"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Escaped(c.tail));
    EXPECT_EQ(SplitWithTakeParam(Widen(c.tail)), Wide(c.params));
    fake::FakePlatform p;
    p.commandLine = "prog.exe " + c.tail;
    ASSERT_EQ(CountParams(p), static_cast<std::int32_t>(c.params.size()));
    EXPECT_EQ(ParamText(p, 1), Widen(c.params[0]));
  }
}

TEST(TakeParam, ClassesEveryUnitByItsValue) {
  for (std::uint32_t u = 0x01; u <= 0xFFFF; ++u) {
    const auto c = static_cast<char16_t>(u);
    const std::u16string tail = std::u16string(u"a") + c + u"b c";
    Params expected;
    if (u <= 0x20) {
      expected = {u"a", u"b", u"c"};  // every control unit and the space separate
    } else if (u == 0x22) {
      expected = {u"ab c"};  // the quote opens a run that is never closed
    } else {
      // Surrogates, the fullwidth quote and space included: characters.
      expected = {std::u16string(u"a") + c + u"b", u"c"};
    }
    ASSERT_EQ(SplitWithTakeParam(tail), expected) << "unit " << u;
  }
}

TEST(ModulePath, IsTheAnsiModulePathWhole) {
  fake::FakePlatform p;
  p.moduleFileName = "D:\\Program Files\\inst.exe";
  p.commandLine = "other.exe a";
  EXPECT_EQ(ModulePath(p), "D:\\Program Files\\inst.exe");
  EXPECT_EQ(p.CallNames(), std::vector<std::string>{"GetModuleFileNameA"});
  EXPECT_EQ(p.calls[0].args, "260");

  // A path that fills the buffer was cut to fit: no path, rather than
  // another file's. One character less fits with its terminator.
  p.moduleFileName = std::string(300, 'm');
  EXPECT_EQ(ModulePath(p), "");
  p.moduleFileName = std::string(260, 'm');
  EXPECT_EQ(ModulePath(p), "");
  p.moduleFileName = std::string(259, 'm');
  EXPECT_EQ(ModulePath(p), std::string(259, 'm'));

  p.FailNth("GetModuleFileNameA", 5, platform::kErrorAccessDenied);
  EXPECT_EQ(ModulePath(p), "");
}

TEST(ParamAt, IndicesOutsideTheListGiveTheEmptyString) {
  fake::FakePlatform p;
  p.commandLine = "prog.exe a \"b c\" d";
  ASSERT_EQ(CountParams(p), 3);
  EXPECT_EQ(ParamText(p, 3), u"d");
  for (std::int32_t index : {0, 4, 5, 1000, -1, -2, INT_MIN, INT_MAX}) {
    EXPECT_EQ(ParamText(p, index), u"") << index;
  }
  EXPECT_EQ(ParamIn(u"a b", 0).View(), u"");
}

TEST(CommandLine, AnEmptyCommandLineHasNoParametersAndNoSwitch) {
  fake::FakePlatform p;
  p.commandLine = "";
  EXPECT_EQ(CommandTail(p), std::u16string());
  EXPECT_EQ(CountParams(p), 0);
  EXPECT_EQ(ParamText(p, 1), u"");
  EXPECT_FALSE(HasSwitch(p, "SP-"));
}

TEST(CommandLine, ALeadingSpaceMakesTheOwnNameTheFirstParameter) {
  fake::FakePlatform p;
  p.commandLine = "  prog.exe /SP-";
  EXPECT_EQ(CommandTail(p), std::u16string(u"prog.exe /SP-"));
  EXPECT_EQ(CountParams(p), 2);
  EXPECT_EQ(ParamText(p, 1), u"prog.exe");
  EXPECT_TRUE(HasSwitch(p, "SP-"));
}

TEST(HasSwitch, MatchesWholeParametersWithAsciiCaseFolded) {
  struct Case {
    std::string tail;
    bool found;
  } cases[] = {
      {"/SP-", true},      {"x /sp- y", true}, {"\"/SP-\"", true}, {"/\"SP-\"", true},
      {"\"\" /Sp-", true}, {"/sP-\t", true},   {"/SP-x", false},   {"-SP-", false},
      {"x/SP-", false},    {"/SP", false},     {"//SP-", false},   {"", false},
  };
  for (const auto& c : cases) {
    fake::FakePlatform p;
    p.commandLine = "prog.exe " + c.tail;
    EXPECT_EQ(HasSwitch(p, "SP-"), c.found) << c.tail;
  }
}

TEST(HasSwitch, NeverLooksAtTheOwnName) {
  for (const char* commandLine :
       {"/SP- x", "\"prog.exe\"/SP-", "prog.exe\t/SP-", "\"D:\\a b\\prog.exe /SP-"}) {
    fake::FakePlatform p;
    p.commandLine = commandLine;
    EXPECT_FALSE(HasSwitch(p, "SP-")) << commandLine;
  }
}

TEST(HasSwitch, FoldsOnlyTheLettersAToZ) {
  struct Case {
    std::string name, param;
    bool found;
  } cases[] = {
      {"abcxyz", "/ABCXYZ", true},
      {"ABCXYZ", "/abcxyz", true},
      {"@", "/`", false},                  // 0x40 and 0x60
      {"[", "/{", false},                  // 0x5B and 0x7B
      {"\xC9t\xC9", "/\xE9t\xE9", false},  // accented letters must match exactly
      {"\xE9t\xE9", "/\xE9T\xE9", true},
      {"\xFF", "/\xDF", false},
  };
  for (const auto& c : cases) {
    fake::FakePlatform p;
    p.commandLine = "prog.exe " + c.param;
    EXPECT_EQ(HasSwitch(p, c.name.c_str()), c.found) << Escaped(c.name) << " " << Escaped(c.param);
  }
}

TEST(HasSwitch, ReadsTheCommandLineAgainForEveryParameter) {
  fake::FakePlatform p;
  p.commandLine = "prog.exe a b c";
  EXPECT_FALSE(HasSwitch(p, "SP-"));
  // Once for the count, once for each index.
  EXPECT_EQ(p.CountCalls("GetCommandLineW"), 4);

  // Nothing is cached between calls.
  p.commandLine = "prog.exe a /sp-";
  EXPECT_TRUE(HasSwitch(p, "SP-"));
  p.commandLine = "prog.exe a";
  EXPECT_FALSE(HasSwitch(p, "SP-"));
  EXPECT_EQ(CountParams(p), 1);
}
