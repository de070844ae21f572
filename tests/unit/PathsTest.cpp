// Path operations, environment variables and the temporary folder.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/CmnFunc2.h"
#include "support/FakePlatform.h"

using namespace core;

namespace {

using Names = std::vector<std::string>;

}  // namespace

// Each path goes through both helpers: WithBackslash adds one only when the last character is not
// a backslash and leaves the empty string empty, while WithoutBackslash drops at most one, so
// "D:\\Temp\\\\" keeps one and "D:\\" becomes "D:".
TEST(WithBackslash, AddsOneUnlessPresentAndLeavesEmptyAlone) {
  struct Case {
    std::string path, with, without;
  } cases[] = {
      {"", "", ""},
      {"D:", "D:\\", "D:"},
      {"D:\\", "D:\\", "D:"},
      {"D:\\Temp", "D:\\Temp\\", "D:\\Temp"},
      {"D:\\Temp\\", "D:\\Temp\\", "D:\\Temp"},
      {"D:\\Temp\\\\", "D:\\Temp\\\\", "D:\\Temp\\"},
      {"\\", "\\", ""},
      {"a/", "a/\\", "a/"},  // only the backslash counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(WithBackslash(c.path), c.with);
    EXPECT_EQ(WithoutBackslash(c.path), c.without);
  }
}

// Spaces and control characters are trimmed at both ends; quotes are added only when the trimmed
// text holds a space, a tab alone not counting. Text quoted at both ends is kept as it is, a quote
// at one end only still gets the pair around it, and "\" " trims to a lone quote with no space
// left, so it stays unquoted.
TEST(QuoteIfSpaced, TrimsBlanksAndQuotesTextWithASpace) {
  struct Case {
    std::string text, result;
  } cases[] = {
      {"", ""},
      {" \t\r\n \x01\x1F", ""},
      {"  D:\\x\\prog.exe  ", "D:\\x\\prog.exe"},
      {"D:\\Program Files\\prog.exe", "\"D:\\Program Files\\prog.exe\""},
      {"\t D:\\a b \r\n", "\"D:\\a b\""},
      {"\"D:\\Program Files\\prog.exe\"", "\"D:\\Program Files\\prog.exe\""},
      {"\"D:\\Program Files\\prog.exe", "\"\"D:\\Program Files\\prog.exe\""},
      {"D:\\Program Files\\prog.exe\"", "\"D:\\Program Files\\prog.exe\"\""},
      {"\" \"", "\" \""},
      {"\" ", "\""},
      {"D:\\a\tb", "D:\\a\tb"},
      {"\xA0x y\xA0", "\"\xA0x y\xA0\""},  // 0xA0 is no blank
      {"caf\xE9\\setup.exe", "caf\xE9\\setup.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteIfSpaced(c.text), c.result) << c.text;
}

// The first read offers 255: a value of 254 fits with its terminator, while 255 needs 256, so a
// second read offers exactly the length plus one. An unset and an empty variable both give the
// empty string after one call.
TEST(ReadEnvVar, ReadsShortValuesInOneCallAndGrowsForLongerOnes) {
  struct Case {
    std::optional<std::string> value;
    std::string result;
    std::vector<std::string> calls;
  } cases[] = {
      {std::nullopt, "", {"V,255"}},
      {"", "", {"V,255"}},
      {"x", "x", {"V,255"}},
      {std::string(254, 'a'), std::string(254, 'a'), {"V,255"}},
      {std::string(255, 'b'), std::string(255, 'b'), {"V,255", "V,256"}},
      {std::string(1000, 'c'), std::string(1000, 'c'), {"V,255", "V,1001"}},
      {std::string(40000, 'd'), std::string(40000, 'd'), {"V,255", "V,40001"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result.size());
    fake::FakePlatform p;
    if (c.value) p.environment["V"] = *c.value;
    EXPECT_EQ(ReadEnvVar(p, "V"), c.result);
    EXPECT_EQ(p.ArgsOf("GetEnvironmentVariableA"), c.calls);
  }
}

namespace {

// The variable grows once, between the first and the second call.
class GrowingVariable : public fake::FakePlatform {
 public:
  // Changes the stored value after the first read, so the size that read reported is already too
  // small for the second.
  std::uint32_t GetEnvironmentVariableA(const char* name, char* buffer,
                                        std::uint32_t size) override {
    const std::uint32_t n = FakePlatform::GetEnvironmentVariableA(name, buffer, size);
    // The count already includes the read just made, so the growth happens right after the first
    // call.
    if (CountCalls("GetEnvironmentVariableA") == 1) environment["V"] = std::string(400, 'g');
    return n;
  }
};

// Reports the offered size, not the needed one, for a value that does not fit.
class OfferedSizeAnswer : public fake::FakePlatform {
 public:
  // Caps the answer at the offered size, so a value that does not fit reports the buffer size
  // instead of the length it needs.
  std::uint32_t GetEnvironmentVariableA(const char* name, char* buffer,
                                        std::uint32_t size) override {
    const std::uint32_t n = FakePlatform::GetEnvironmentVariableA(name, buffer, size);
    return n > size ? size : n;
  }
};

}  // namespace

// With 300 characters, 255 is too small and asks for 301; by then the value has 400, so 301 is too
// small as well and a third read offers 401.
TEST(ReadEnvVar, ReadsAgainWhileTheValueGrowsBetweenCalls) {
  GrowingVariable p;
  p.environment["V"] = std::string(300, 'g');
  EXPECT_EQ(ReadEnvVar(p, "V"), std::string(400, 'g'));
  EXPECT_EQ(p.ArgsOf("GetEnvironmentVariableA"), (Names{"V,255", "V,301", "V,401"}));
}

// The read must still end with all 300 characters, its last offer being 301.
TEST(ReadEnvVar, EndsWhenThePlatformAnswersTheOfferedSize) {
  OfferedSizeAnswer p;
  p.environment["V"] = std::string(300, 'o');
  EXPECT_EQ(ReadEnvVar(p, "V"), std::string(300, 'o'));
  EXPECT_EQ(p.ArgsOf("GetEnvironmentVariableA").back(), "V,301");
}

// The one trailing backslash is kept after a colon, which covers drive roots but also ":\\" and
// "x\\a:\\", and dropped otherwise, so "\\" queries the empty string. The error mode is set to 1
// around the query and then restored to what it was, here 0x8003.
TEST(PathAttributes, KeepsDriveRootsAndDropsOneTrailingBackslash) {
  struct Case {
    std::string path, queried;
  } cases[] = {
      {"D:\\", "D:\\"},
      {"D:\\Temp\\", "D:\\Temp"},
      {"D:", "D:"},
      {"\\", ""},
      {"", ""},
      {"D:\\Temp\\\\", "D:\\Temp\\"},
      {"D:\\Temp", "D:\\Temp"},
      {":\\", ":\\"},
      {"x\\a:\\", "x\\a:\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    fake::FakePlatform p;
    p.errorMode = 0x8003;
    PathAttributes(p, c.path);
    EXPECT_EQ(p.CallNames(), (Names{"SetErrorMode", "GetFileAttributesA", "SetErrorMode"}));
    EXPECT_EQ(p.ArgsOf("GetFileAttributesA"), Names{c.queried});
    EXPECT_EQ(p.ArgsOf("SetErrorMode"), (Names{"1", std::to_string(0x8003)}));
    EXPECT_EQ(p.errorMode, 0x8003u);
  }
}

// A folder's attribute value 0x10, a file's 0x20 and the failure value 0xFFFFFFFF come back
// unchanged.
TEST(PathAttributes, GivesTheValueUnchangedAndRestoresTheModeEvenOnFailure) {
  fake::FakePlatform p;
  p.errorMode = 0x8000;
  p.folders.insert("D:\\Temp");
  p.files["D:\\f.txt"] = {};
  EXPECT_EQ(PathAttributes(p, "D:\\Temp\\"), 0x10u);
  EXPECT_EQ(PathAttributes(p, "D:\\f.txt"), 0x20u);
  EXPECT_EQ(PathAttributes(p, "D:\\none"), 0xFFFFFFFFu);
  EXPECT_EQ(p.errorMode, 0x8000u);

  // The fourth query fails, and the mode is still restored: four queries make eight SetErrorMode
  // calls, two each.
  p.FailNth("GetFileAttributesA", 4, platform::kErrorAccessDenied);
  EXPECT_EQ(PathAttributes(p, "D:\\Temp"), 0xFFFFFFFFu);
  EXPECT_EQ(p.errorMode, 0x8000u);
  EXPECT_EQ(p.ArgsOf("SetErrorMode").back(), std::to_string(0x8000));
  EXPECT_EQ(p.CountCalls("SetErrorMode"), 8);
}

TEST(IsDirectory, HoldsOnlyForExistingFoldersAndDriveRoots) {
  struct Case {
    std::string path;
    bool directory;
  } cases[] = {
      {"D:\\", true},      {"D:\\Temp", true},    {"D:\\Temp\\", true}, {"D:\\f.txt", false},
      {"D:\\none", false}, {"D:\\none\\", false}, {"E:\\", false},      {"", false},
  };
  // Each case gets a fresh fake holding the root "D:\\", one folder and one file; "E:\\" is
  // absent, so a drive root counts only when it exists.
  for (const auto& c : cases) {
    fake::FakePlatform p;
    p.folders.insert({"D:\\", "D:\\Temp"});
    p.files["D:\\f.txt"] = {};
    EXPECT_EQ(IsDirectory(p, c.path), c.directory) << c.path;
  }
  // The failure value has the directory bit set; its sign rules it out.
  fake::FakePlatform p;
  p.folders.insert("D:\\Temp");
  p.FailNth("GetFileAttributesA", 1, platform::kErrorAccessDenied);
  EXPECT_FALSE(IsDirectory(p, "D:\\Temp"));
}

namespace {

// Fills the whole buffer without a terminator and reports a small count.
class UnterminatedWindowsDir : public fake::FakePlatform {
 public:
  std::uint32_t GetWindowsDirectoryA(char* buffer, std::uint32_t size) override {
    FakePlatform::GetWindowsDirectoryA(buffer, size);
    std::memset(buffer, 'W', size);
    return 10;
  }
};

}  // namespace

// The buffer offered is always 260. In these cases the text comes back only for a count from 1 to
// 259; a 260-character directory needs 261 and gives the empty string. With a count of 3 the whole
// "C:\\WINDOWS" is returned, so the text is read up to its terminator, not by the count.
TEST(WindowsDir, GivesTheTextOnlyWhenTheBufferWasFilled) {
  struct Case {
    std::string directory;
    std::optional<std::uint32_t> count;
    std::string result;
  } cases[] = {
      {"C:\\WINDOWS", std::nullopt, "C:\\WINDOWS"},
      {std::string(259, 'w'), std::nullopt, std::string(259, 'w')},
      {std::string(260, 'w'), std::nullopt, ""},  // needs 261: nothing written
      {std::string(400, 'w'), std::nullopt, ""},
      {"C:\\WINDOWS", 0u, ""},
      {"C:\\WINDOWS", 260u, ""},
      {"C:\\WINDOWS", 3u, "C:\\WINDOWS"},  // the text, not the count
  };
  for (const auto& c : cases) {
    fake::FakePlatform p;
    p.windowsDirectory = c.directory;
    p.windowsDirectoryResult = c.count;
    EXPECT_EQ(WindowsDir(p), c.result) << c.directory.size();
    EXPECT_EQ(p.ArgsOf("GetWindowsDirectoryA"), Names{"260"});
  }
  fake::FakePlatform failing;
  failing.FailNth("GetWindowsDirectoryA", 1, platform::kErrorAccessDenied);
  EXPECT_EQ(WindowsDir(failing), "");

  // Here the buffer holds 260 'W's with no terminator and the count is 10; the result is all 260,
  // read no further than the buffer.
  UnterminatedWindowsDir unterminated;
  EXPECT_EQ(WindowsDir(unterminated), std::string(260, 'W'));
}

namespace {

// what labels the case, tmp and temp give TMP and TEMP when present, and result is what
// TempDirectory must return.
struct TempCase {
  const char* what;
  std::optional<std::string> tmp, temp;
  std::string result;
};

// The environment is cleared first so only the case's TMP and TEMP exist; "rel" is a relative
// folder for the full-path expansion.
fake::FakePlatform TempFixture(const TempCase& c) {
  fake::FakePlatform p;
  p.environment.clear();
  if (c.tmp) p.environment["TMP"] = *c.tmp;
  if (c.temp) p.environment["TEMP"] = *c.temp;
  p.folders.insert({"D:\\", "D:\\T", "D:\\U", "rel"});
  p.files["D:\\f.txt"] = {};
  return p;
}

}  // namespace

// A candidate is taken only when it names an existing folder, and values are used as read, so
// trailing blanks or quotes make them miss. A relative value is expanded against the fake's
// current folder, "rel" becoming "C:\\Work\\rel\\". Each result ends in one backslash, and the
// error mode is back at 0 afterwards.
TEST(TempDirectory, TriesTmpThenTempThenTheWindowsDirectory) {
  const std::optional<std::string> unset;
  const TempCase cases[] = {
      {"TMP folder", "D:\\T", unset, "D:\\T\\"},
      {"TMP folder with backslash", "D:\\T\\", unset, "D:\\T\\"},
      {"TMP drive root", "D:\\", unset, "D:\\"},
      {"TMP relative", "rel", unset, "C:\\Work\\rel\\"},
      {"TMP file", "D:\\f.txt", "D:\\U", "D:\\U\\"},
      {"TMP missing", "D:\\none", "D:\\U\\", "D:\\U\\"},
      {"TMP empty", "", "D:\\U", "D:\\U\\"},
      {"TMP unset", unset, "D:\\U", "D:\\U\\"},
      {"TMP blanks kept", "D:\\T ", unset, "C:\\WINDOWS\\"},
      {"TMP quotes kept", "\"D:\\T\"", "D:\\U", "D:\\U\\"},
      {"neither set", unset, unset, "C:\\WINDOWS\\"},
      {"neither passes", "D:\\f.txt", "D:\\none", "C:\\WINDOWS\\"},
      {"TEMP empty", unset, "", "C:\\WINDOWS\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake::FakePlatform p = TempFixture(c);
    EXPECT_EQ(TempDirectory(p), c.result);
    EXPECT_EQ(p.errorMode, 0u);
  }
}

TEST(TempDirectory, FallsThroughInOrderAndLeavesTheWindowsDirectoryUntested) {
  // The braces fill what, tmp, temp and result in order: TMP names a file and TEMP a missing path.
  fake::FakePlatform p = TempFixture({"", "D:\\f.txt", "D:\\none", ""});
  // The Windows directory is removed from the folders, yet it is still returned, as it is never
  // queried.
  p.folders.erase("C:\\WINDOWS");
  EXPECT_EQ(TempDirectory(p), "C:\\WINDOWS\\");
  // Each value is first read wide and, when set, compared with its ANSI
  // form; then the calls as ever.
  EXPECT_EQ(p.CallNames(), (Names{"GetEnvironmentVariableW", "WideCharToMultiByte",
                                  "GetEnvironmentVariableA", "SetErrorMode", "GetFileAttributesA",
                                  "SetErrorMode", "GetEnvironmentVariableW", "WideCharToMultiByte",
                                  "GetEnvironmentVariableA", "SetErrorMode", "GetFileAttributesA",
                                  "SetErrorMode", "GetWindowsDirectoryA", "GetFullPathNameA"}));
  // Both values are short, so each is read once with the 255 offer; the Windows directory is
  // expanded without its trailing backslash and with a 260 buffer.
  EXPECT_EQ(p.ArgsOf("GetEnvironmentVariableA"), (Names{"TMP,255", "TEMP,255"}));
  EXPECT_EQ(p.ArgsOf("GetFullPathNameA"), Names{"C:\\WINDOWS,260"});

  // An empty value is not queried.
  fake::FakePlatform q = TempFixture({"", "", "D:\\U", ""});
  EXPECT_EQ(TempDirectory(q), "D:\\U\\");
  EXPECT_EQ(q.CallNames(),
            (Names{"GetEnvironmentVariableW", "GetEnvironmentVariableA", "GetEnvironmentVariableW",
                   "WideCharToMultiByte", "GetEnvironmentVariableA", "SetErrorMode",
                   "GetFileAttributesA", "SetErrorMode", "GetFullPathNameA"}));
}

// The expanded path with its backslash must fit 260: "C:\\" plus 256 characters is 259, 260 once
// the backslash is added, and is kept, while one more character gives the empty string. A path
// already ending in a backslash gets none added.
TEST(TempDirectory, GivesTheEmptyStringWhenTheFullPathFailsOrDoesNotFit) {
  struct Case {
    const char* what;
    std::string fullPath;
    std::string result;
  } cases[] = {
      {"259 characters", "C:\\" + std::string(256, 'p'), "C:\\" + std::string(256, 'p') + "\\"},
      {"259 with backslash", "C:\\" + std::string(255, 'p') + "\\",
       "C:\\" + std::string(255, 'p') + "\\"},
      {"260 characters", "C:\\" + std::string(257, 'p'), ""},
      {"over-long", "C:\\" + std::string(1000, 'p'), ""},
  };
  for (const auto& c : cases) {
    fake::FakePlatform p = TempFixture({"", "D:\\T", std::nullopt, ""});
    p.fullPathOverrides["D:\\T"] = c.fullPath;
    EXPECT_EQ(TempDirectory(p), c.result) << c.what;
  }

  // A failing expansion gives the empty string, not the unexpanded value.
  fake::FakePlatform failing = TempFixture({"", "D:\\T", std::nullopt, ""});
  failing.FailNth("GetFullPathNameA", 1, 123);
  EXPECT_EQ(TempDirectory(failing), "");
}

// A Windows directory of 303 characters does not fit the 260 buffer; like a failed query, it never
// reaches the expansion and gives the empty string.
TEST(TempDirectory, AnUnusableWindowsDirectoryGivesTheEmptyStringWithoutExpansion) {
  fake::FakePlatform longDir = TempFixture({"", std::nullopt, std::nullopt, ""});
  longDir.windowsDirectory = "C:\\" + std::string(300, 'w');
  EXPECT_EQ(TempDirectory(longDir), "");
  EXPECT_EQ(longDir.CountCalls("GetFullPathNameA"), 0);

  fake::FakePlatform failing = TempFixture({"", std::nullopt, std::nullopt, ""});
  failing.FailNth("GetWindowsDirectoryA", 1, platform::kErrorAccessDenied);
  EXPECT_EQ(TempDirectory(failing), "");
  EXPECT_EQ(failing.CountCalls("GetFullPathNameA"), 0);
}
