// Paths that the ANSI code page cannot hold: the installer's own path and
// TMP/TEMP, read as Windows holds them and taken in their short form when
// their ANSI form is another path.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/CmnFunc2.h"
#include "core/WidePaths.h"
#include "core/Exceptions.h"
#include "core/SetupLdr.h"
#include "core/Texts.h"
#include "support/Fixtures.h"

namespace {

using fake::FakePlatform;
using Names = std::vector<std::string>;

// The path, or "box: <text>" for a failure.
template <typename Read>
std::string Outcome(Read read) {
  try {
    return read();
  } catch (const core::Exception& failure) {
    return "box: " + failure.Message();
  }
}

const std::string kOwnBox = std::string("box: ") + core::kOwnFolderNameText;
const std::string kTempBox = std::string("box: ") + core::kTempFolderNameText;

// What the ANSI calls of the fake give for these wide paths (its code page
// is Latin-1): '?' for what it lacks, look-alikes for the best-fit ones.
const std::u16string kCyrillic = u"C:\\\u0417\u0430\u0433\u0440\u0443\u0437\u043A\u0438";
const std::string kCyrillicAnsi = "C:\\????????";
const std::u16string kBestFit = u"C:\\\u0141\u00F3d\u017A-Gy\u0151r";
const std::string kBestFitAnsi =
    "C:\\L\xF3"
    "dz-Gyor";

struct OwnCase {
  const char* what;
  std::u16string wide;
  std::string ansi;                         // what GetModuleFileNameA gives
  std::optional<std::u16string> shortForm;  // under the key below
  std::u16string shortKey;                  // empty: `wide`
  std::string result;
};

TEST(OwnPath, TakesTheShortFormWhereTheAnsiFormIsAnotherPath) {
  const std::string longName(300, 'n');
  const std::u16string longWide = u"C:\\" + fake::Widen(longName) + u"\\inst.exe";
  const std::u16string uncWide = u"\\\\srv\\share\\" + fake::Widen(longName) + u"\\inst.exe";
  const OwnCase cases[] = {
      {"plain", u"C:\\Setup\\inst.exe", "C:\\Setup\\inst.exe", std::nullopt, u"",
       "C:\\Setup\\inst.exe"},
      {"Latin-1 accents are exact", u"C:\\\u00C9t\u00E9\\inst.exe", "C:\\\xC9t\xE9\\inst.exe",
       std::nullopt, u"", "C:\\\xC9t\xE9\\inst.exe"},
      {"unmappable", kCyrillic + u"\\inst.exe", kCyrillicAnsi + "\\inst.exe",
       u"C:\\D797~1\\inst.exe", u"", "C:\\D797~1\\inst.exe"},
      {"best fit", kBestFit + u"\\inst.exe", kBestFitAnsi + "\\inst.exe", u"C:\\LDZ-GY~1\\inst.exe",
       u"", "C:\\LDZ-GY~1\\inst.exe"},
      {"no short name made", kCyrillic + u"\\inst.exe", kCyrillicAnsi + "\\inst.exe",
       kCyrillic + u"\\inst.exe", u"", kOwnBox},
      {"a short form of 259 characters", kCyrillic + u"\\inst.exe", kCyrillicAnsi + "\\inst.exe",
       u"C:\\" + std::u16string(256, u's'), u"", "C:\\" + std::string(256, 's')},
      {"a short form of 260 characters", kCyrillic + u"\\inst.exe", kCyrillicAnsi + "\\inst.exe",
       u"C:\\" + std::u16string(257, u's'), u"", kOwnBox},
      {"a short form longer than the buffer", kCyrillic + u"\\inst.exe",
       kCyrillicAnsi + "\\inst.exe", u"C:\\" + std::u16string(400, u's'), u"", kOwnBox},
      {"no short form at all", kCyrillic + u"\\inst.exe", kCyrillicAnsi + "\\inst.exe",
       std::nullopt, u"", kOwnBox},
      // The ANSI call cuts these; the wide calls take them behind \\?\.
      {"longer than 259", longWide, "C:\\" + longName + "\\inst.exe", u"C:\\LONGNA~1\\inst.exe",
       longWide, "C:\\LONGNA~1\\inst.exe"},
      {"longer than 259, on a share", uncWide, "\\\\srv\\share\\" + longName + "\\inst.exe",
       u"UNC\\srv\\share\\LONGNA~1\\inst.exe", u"UNC" + uncWide.substr(1),
       "\\\\srv\\share\\LONGNA~1\\inst.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform p;
    p.moduleFileNameW = c.wide;
    p.moduleFileName = c.ansi;
    // The path that the best-fit form names exists too: it must not be taken.
    p.files[kBestFitAnsi + "\\inst.exe"] = {};
    if (c.shortForm) p.shortNames[c.shortKey.empty() ? c.wide : c.shortKey] = *c.shortForm;
    EXPECT_EQ(Outcome([&] { return core::OwnPath(p); }), c.result);
    // Always compared without best fit, with the used-default question.
    ASSERT_GE(p.CountCalls("WideCharToMultiByte"), 1);
    EXPECT_EQ(p.ArgsOf("WideCharToMultiByte")[0].find("0,400,"), 0u);
    EXPECT_NE(p.ArgsOf("WideCharToMultiByte")[0].find(",260,asked"), std::string::npos);
    // The ANSI read only where it is the same path; the short form only
    // where it is not.
    const bool exact = c.result == c.ansi;
    EXPECT_EQ(p.CountCalls("GetModuleFileNameA"), exact ? 1 : 0);
    EXPECT_EQ(p.CountCalls("GetShortPathNameW"), exact ? 0 : 1);
    if (c.wide.size() >= 260) {
      EXPECT_EQ(p.ArgsOf("GetShortPathNameW")[0].rfind(
                    c.wide[1] == u'\\' ? "\\\\?\\UNC\\srv" : "\\\\?\\C:\\", 0),
                0u);
    }
  }
}

TEST(OwnPath, ReadsTheWideFormFirstAndKeepsTheAnsiCallWhereItIsExact) {
  FakePlatform p;
  EXPECT_EQ(core::OwnPath(p), "C:\\Setup\\inst.exe");
  EXPECT_EQ(p.CallNames(),
            (Names{"GetModuleFileNameW", "WideCharToMultiByte", "GetModuleFileNameA"}));

  // A wide path that cannot be read, or fills the whole buffer, is the own
  // file's failure with its code.
  FakePlatform failing;
  failing.FailNth("GetModuleFileNameW", 1, platform::kErrorAccessDenied);
  EXPECT_EQ(Outcome([&] { return core::OwnPath(failing); }), "box: File access denied");
  FakePlatform cut;
  cut.moduleFileNameW = std::u16string(core::kMaxWideText, u'x');
  EXPECT_EQ(Outcome([&] { return core::OwnPath(cut); }), "box: I/O error 122");
}

// UTF-8 as the ANSI code page refuses the no-best-fit test: Wine with 87
// (invalid parameter), Windows as documented with 1004 (invalid flags) for
// the flag. It holds every path but one with a lone surrogate (a valid NTFS
// name), which it writes as U+FFFD: another path.
TEST(OwnPath, Utf8AsTheAnsiCodePageHoldsEveryPathButOneWithALoneSurrogate) {
  const std::u16string lone =
      u"C:\\a\xD800"
      u"b\\inst.exe";
  const std::u16string swapped =
      u"C:\\a\xDC00\xD800"
      u"b\\inst.exe";
  const std::u16string pair =
      u"C:\\a\xD83D\xDE00"
      u"b\\inst.exe";
  struct Case {
    const char* what;
    std::uint32_t refusal;
    std::u16string wide;
    bool exact;
  } cases[] = {
      {"Cyrillic, Wine's answer", platform::kErrorInvalidParameter, kCyrillic + u"\\inst.exe",
       true},
      {"Cyrillic, Windows' answer", platform::kErrorInvalidFlags, kCyrillic + u"\\inst.exe", true},
      {"a surrogate pair", platform::kErrorInvalidFlags, pair, true},
      {"a lone high surrogate", platform::kErrorInvalidParameter, lone, false},
      {"a lone surrogate, Windows' answer", platform::kErrorInvalidFlags, lone, false},
      {"two halves in the wrong order", platform::kErrorInvalidParameter, swapped, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform p;
    p.utf8AnsiCodePage = true;
    p.utf8Refusal = c.refusal;
    p.moduleFileNameW = c.wide;
    p.moduleFileName = p.AnsiForm(c.wide);
    p.shortNames[c.wide] = u"C:\\A~1\\inst.exe";
    EXPECT_EQ(core::OwnPath(p), c.exact ? p.moduleFileName : "C:\\A~1\\inst.exe");
    EXPECT_EQ(p.CountCalls("GetShortPathNameW"), c.exact ? 0 : 1);
  }
}

struct TempCase {
  const char* what;
  std::u16string tmp;
  std::optional<std::string> temp;
  std::optional<std::u16string> tmpShort;
  std::string result;
};

TEST(TempDirectory, TakesTheShortFormOfAVariableWhoseAnsiFormIsAnotherPath) {
  const std::optional<std::u16string> none;
  const std::optional<std::string> unset;
  const TempCase cases[] = {
      {"unmappable", kCyrillic, unset, u"C:\\D797~1", "C:\\D797~1\\"},
      {"best fit, beside the folder of the look-alike name", kBestFit, unset, u"C:\\LDZ-GY~1",
       "C:\\LDZ-GY~1\\"},
      {"not there: TEMP as for any missing folder", kCyrillic, "D:\\U", none, "D:\\U\\"},
      {"the short form names a file: TEMP", kCyrillic, "D:\\U", u"D:\\f.txt", "D:\\U\\"},
      {"no short name made: never the Windows folder", kCyrillic, "D:\\U", kCyrillic, kTempBox},
      {"a short form too long", kCyrillic, "D:\\U", u"D:\\" + std::u16string(300, u's'), kTempBox},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform p;
    p.environment.clear();
    p.folders.insert({"D:\\", "D:\\U", "C:\\D797~1", "C:\\LDZ-GY~1", kBestFitAnsi});
    p.files["D:\\f.txt"] = {};
    p.environmentW["TMP"] = c.tmp;  // its ANSI form is never read
    if (c.temp) p.environment["TEMP"] = *c.temp;
    if (c.tmpShort) p.shortNames[c.tmp] = *c.tmpShort;
    EXPECT_EQ(Outcome([&] { return core::TempDirectory(p); }), c.result);
    EXPECT_EQ(p.CountCalls("GetWindowsDirectoryA"), 0);
    // The ANSI read of TMP gives another path: it is not made.
    EXPECT_EQ(p.ArgsOf("GetEnvironmentVariableA"),
              c.temp && c.result != kTempBox ? Names{"TEMP,255"} : Names{});
  }
}

// The whole run, with the installer and the temporary folder in folders
// that the ANSI code page cannot name.
TEST(WidePaths, TheRunUsesShortFormsForTheFileTheFolderAndTheHandOver) {
  struct Case {
    const char* what;
    std::u16string folder;
    std::string ansiFolder;
  } cases[] = {{"unmappable", kCyrillic, kCyrillicAnsi}, {"best fit", kBestFit, kBestFitAnsi}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform p;
    const auto installer = authoring::BuildInstaller(fixtures::SoundSpec());
    p.moduleFileNameW = c.folder + u"\\inst.exe";
    p.moduleFileName = c.ansiFolder + "\\inst.exe";
    p.commandLine = "\"" + p.moduleFileName + "\" /x";
    p.shortNames[*p.moduleFileNameW] = u"C:\\SHORT~1\\inst.exe";
    p.files["C:\\SHORT~1\\inst.exe"] = installer;
    // Another installer where the ANSI form points.
    p.folders.insert(c.ansiFolder);
    p.files[c.ansiFolder + "\\inst.exe"] = installer;
    p.environment.clear();
    p.environmentW["TMP"] = c.folder + u"\\Temp";
    p.environmentW["TEMP"] = c.folder + u"\\Temp";
    p.shortNames[c.folder + u"\\Temp"] = u"C:\\SHORT~1\\TEMP~1";
    p.folders.insert({"C:\\SHORT~1", "C:\\SHORT~1\\TEMP~1", c.ansiFolder + "\\Temp"});

    EXPECT_EQ(core::LoaderMain(p), 0);
    EXPECT_TRUE(p.boxes.empty());
    EXPECT_EQ(p.ArgsOf("CreateFileA")[0], "C:\\SHORT~1\\inst.exe,80000000,1,3,80");
    ASSERT_EQ(p.started.size(), 1u);
    const std::string& line = p.started[0].commandLine;
    EXPECT_EQ(line.rfind("C:\\SHORT~1\\TEMP~1\\LDQ-", 0), 0u) << line;
    EXPECT_EQ(line.find(".tmp\\LDQ"), 30u) << line;
    EXPECT_EQ(line.find(".tmp /SL C:\\SHORT~1\\inst.exe "), 46u) << line;
    EXPECT_EQ(line.substr(line.size() - 3), " /x");
    for (const auto& call : p.calls) EXPECT_EQ(call.args.find(c.ansiFolder), std::string::npos);
    EXPECT_TRUE(p.TemporaryFilesLeft().empty());
    EXPECT_TRUE(p.TemporaryFoldersLeft().empty());
  }
}

TEST(WidePaths, NoUsableShortFormStopsTheRunWithItsOwnBoxBeforeAnythingIsMade) {
  struct Case {
    const char* what;
    bool ownFolder;
    std::string text;
  } cases[] = {{"own folder", true, core::kOwnFolderNameText},
               {"temporary folder", false, core::kTempFolderNameText}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform p;
    fixtures::Install(p, authoring::BuildInstaller(fixtures::SoundSpec()));
    if (c.ownFolder) {
      p.moduleFileNameW = kCyrillic + u"\\inst.exe";
      p.shortNames[*p.moduleFileNameW] = *p.moduleFileNameW;
    } else {
      p.environmentW["TMP"] = kCyrillic;
      p.shortNames[kCyrillic] = kCyrillic;
    }
    EXPECT_EQ(core::LoaderMain(p), core::kExitFailed);
    ASSERT_EQ(p.boxes.size(), 1u);
    EXPECT_EQ(p.boxes[0].text, c.text);
    EXPECT_EQ(p.boxes[0].caption, "Erreur");
    EXPECT_EQ(p.CountCalls("CreateDirectoryA"), 0);
    EXPECT_EQ(p.CountCalls("CreateFileA"), c.ownFolder ? 0 : 1);
    EXPECT_EQ(p.OpenHandleCount(), 0u);
  }
}

}  // namespace
