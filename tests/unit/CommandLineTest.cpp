// The command tail, its parameters and switches.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "core/CmnFunc2.h"
#include "support/FakePlatform.h"

using namespace core;

namespace {

using Params = std::vector<std::string>;

Params SplitWithTakeParam(const std::string& tail) {
  Params params;
  const char* pos = tail.c_str();
  for (;;) {
    std::string param = TakeParam(pos);
    if (param.empty()) break;
    params.push_back(param);
  }
  // The end mark leaves the position at the end of text.
  EXPECT_EQ(*pos, '\0') << tail;
  return params;
}

std::string Escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7E) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out.size() > 80 ? out.substr(0, 80) + "...(" + std::to_string(s.size()) + ")" : out;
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
    EXPECT_EQ(CommandTailOf(c.commandLine.c_str()), c.tail) << Escaped(c.commandLine);
    fake::FakePlatform p;
    p.commandLine = c.commandLine;
    EXPECT_EQ(CommandTail(p), c.tail) << Escaped(c.commandLine);
    EXPECT_EQ(p.CallNames(), std::vector<std::string>{"GetCommandLineA"});
  }
  EXPECT_EQ(CommandTailOf(nullptr), "");
}

TEST(TakeParam, SplitsTheTailByItsQuotingRules) {
  const std::string x5000(5000, 'x');
  const std::string y4096(MaxParamLength, 'y');
  struct Case {
    std::string tail;
    Params params;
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
    EXPECT_EQ(SplitWithTakeParam(c.tail), c.params);
    EXPECT_EQ(CountParamsIn(c.tail.c_str()), static_cast<std::int32_t>(c.params.size()));

    // The same list through the process command line.
    fake::FakePlatform p;
    p.commandLine = "prog.exe " + c.tail;
    const std::int32_t count = CountParams(p);
    ASSERT_EQ(count, static_cast<std::int32_t>(c.params.size()));
    for (std::int32_t i = 1; i <= count; ++i) EXPECT_EQ(ParamAt(p, i), c.params[i - 1]) << i;
    EXPECT_EQ(ParamAt(p, count + 1), "");
    EXPECT_EQ(ParamAt(p, count + 2), "");
    EXPECT_EQ(ParamAt(p, -1), "");
  }
}

TEST(TakeParam, StopsAtTheSeparatorOrTheBoundWithoutConsumingIt) {
  const std::string text = "ab  cd";
  const char* pos = text.c_str();
  EXPECT_EQ(TakeParam(pos), "ab");
  EXPECT_EQ(pos, text.c_str() + 2);
  EXPECT_EQ(TakeParam(pos), "cd");
  EXPECT_EQ(pos, text.c_str() + text.size());

  const std::string plain = std::string(4096, 'x') + "yz";
  pos = plain.c_str();
  EXPECT_EQ(TakeParam(pos).size(), 4096u);
  EXPECT_EQ(pos, plain.c_str() + 4096);  // the first byte not copied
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
    Params params;
  } cases[] = {
      {y4095 + "\"a b\"w", {y4095 + "a b", "w"}},
      {y4094 + "\"ab\"\"cd\" e", {y4094 + "ab", "cd", "e"}},
      {"\"" + longRun + "\"", {longRun}},
      {"\"" + longRun, {longRun}},
      {"x\"" + longRun + " t", {"x" + longRun + " t"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Escaped(c.tail));
    EXPECT_EQ(SplitWithTakeParam(c.tail), c.params);
    fake::FakePlatform p;
    p.commandLine = "prog.exe " + c.tail;
    ASSERT_EQ(CountParams(p), static_cast<std::int32_t>(c.params.size()));
    EXPECT_EQ(ParamAt(p, 1), c.params[0]);
  }
}

TEST(TakeParam, ClassesEveryByteByItsUnsignedValue) {
  for (int b = 0x01; b <= 0xFF; ++b) {
    const char c = static_cast<char>(b);
    const std::string tail = std::string("a") + c + "b c";
    Params expected;
    if (b <= 0x20) {
      expected = {"a", "b", "c"};  // every control byte and the space separate
    } else if (b == 0x22) {
      expected = {"ab c"};  // the quote opens a run that is never closed
    } else {
      expected = {std::string("a") + c + "b", "c"};
    }
    EXPECT_EQ(SplitWithTakeParam(tail), expected) << "byte " << b;
  }
}

TEST(ParamAt, IndexZeroIsTheModulePath) {
  fake::FakePlatform p;
  p.moduleFileName = "D:\\Program Files\\inst.exe";
  p.commandLine = "other.exe a";
  EXPECT_EQ(ParamAt(p, 0), "D:\\Program Files\\inst.exe");
  EXPECT_EQ(p.CallNames(), std::vector<std::string>{"GetModuleFileNameA"});
  EXPECT_EQ(p.calls[0].args, "260");

  // A path that fills the buffer was cut to fit: no path, rather than
  // another file's. One character less fits with its terminator.
  p.moduleFileName = std::string(300, 'm');
  EXPECT_EQ(ParamAt(p, 0), "");
  p.moduleFileName = std::string(260, 'm');
  EXPECT_EQ(ParamAt(p, 0), "");
  p.moduleFileName = std::string(259, 'm');
  EXPECT_EQ(ParamAt(p, 0), std::string(259, 'm'));

  p.FailNth("GetModuleFileNameA", 5, platform::kErrorAccessDenied);
  EXPECT_EQ(ParamAt(p, 0), "");
}

TEST(ParamAt, IndicesOutsideTheListGiveTheEmptyString) {
  fake::FakePlatform p;
  p.commandLine = "prog.exe a \"b c\" d";
  ASSERT_EQ(CountParams(p), 3);
  EXPECT_EQ(ParamAt(p, 3), "d");
  for (std::int32_t index : {4, 5, 1000, -1, -2, INT_MIN, INT_MAX}) {
    EXPECT_EQ(ParamAt(p, index), "") << index;
  }
  EXPECT_EQ(ParamIn("a b", 0), "");
}

TEST(CommandLine, AnEmptyCommandLineHasNoParametersAndNoSwitch) {
  fake::FakePlatform p;
  p.commandLine = "";
  EXPECT_EQ(CommandTail(p), "");
  EXPECT_EQ(CountParams(p), 0);
  EXPECT_EQ(ParamAt(p, 1), "");
  EXPECT_FALSE(HasSwitch(p, "SP-"));
}

TEST(CommandLine, ALeadingSpaceMakesTheOwnNameTheFirstParameter) {
  fake::FakePlatform p;
  p.commandLine = "  prog.exe /SP-";
  EXPECT_EQ(CommandTail(p), "prog.exe /SP-");
  EXPECT_EQ(CountParams(p), 2);
  EXPECT_EQ(ParamAt(p, 1), "prog.exe");
  EXPECT_TRUE(HasSwitch(p, "SP-"));
}

TEST(HasSwitch, MatchesWholeParametersWithAsciiCaseFolded) {
  struct Case {
    std::string tail;
    bool found;
  } cases[] = {
      {"/SP-", true},
      {"x /sp- y", true},
      {"\"/SP-\"", true},
      {"/\"SP-\"", true},
      {"\"\" /Sp-", true},
      {"/sP-\t", true},
      {"/SP-x", false},
      {"-SP-", false},
      {"x/SP-", false},
      {"/SP", false},
      {"//SP-", false},
      {"", false},
  };
  for (const auto& c : cases) {
    fake::FakePlatform p;
    p.commandLine = "prog.exe " + c.tail;
    EXPECT_EQ(HasSwitch(p, "SP-"), c.found) << c.tail;
  }
}

TEST(HasSwitch, NeverLooksAtTheOwnName) {
  for (const char* commandLine : {"/SP- x", "\"prog.exe\"/SP-", "prog.exe\t/SP-",
                                  "\"D:\\a b\\prog.exe /SP-"}) {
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
      {"@", "/`", false},            // 0x40 and 0x60
      {"[", "/{", false},            // 0x5B and 0x7B
      {"\xC9t\xC9", "/\xE9t\xE9", false},  // accented letters must match exactly
      {"\xE9t\xE9", "/\xE9T\xE9", true},
      {"\xFF", "/\xDF", false},
  };
  for (const auto& c : cases) {
    fake::FakePlatform p;
    p.commandLine = "prog.exe " + c.param;
    EXPECT_EQ(HasSwitch(p, c.name), c.found) << Escaped(c.name) << " " << Escaped(c.param);
  }
}

TEST(HasSwitch, ReadsTheCommandLineAgainForEveryParameter) {
  fake::FakePlatform p;
  p.commandLine = "prog.exe a b c";
  EXPECT_FALSE(HasSwitch(p, "SP-"));
  // Once for the count, once for each index.
  EXPECT_EQ(p.CountCalls("GetCommandLineA"), 4);

  // Nothing is cached between calls.
  p.commandLine = "prog.exe a /sp-";
  EXPECT_TRUE(HasSwitch(p, "SP-"));
  p.commandLine = "prog.exe a";
  EXPECT_FALSE(HasSwitch(p, "SP-"));
  EXPECT_EQ(CountParams(p), 1);
}
