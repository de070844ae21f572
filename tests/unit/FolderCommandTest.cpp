// The program that a folder installer's command starts: found among the
// folder's files, then in the system's folders, never where the search of
// CreateProcessW would also look (the current folder, PATH).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "folder/CommandProgram.h"

namespace {

using folder::CommandProgram;
using folder::Entry;
using folder::EntryKind;
using Where = CommandProgram::Where;

constexpr char kSystem[] = "C:\\Windows\\system32";
constexpr char kWindows[] = "C:\\Windows";

// A path as Windows reads it for comparison: ASCII case ignored, '/' for
// '\\', the dots and blanks at its end dropped.
std::string Normal(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
    if (c == '/') c = '\\';
  }
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
  return s;
}

// The files that exist (written in Normal form), and every path asked
// about.
struct Files final : folder::FileQuery {
  std::set<std::string> present;
  std::vector<std::string> asked;
  bool IsFile(const std::string& path) override {
    asked.push_back(path);
    return present.count(Normal(path)) != 0;
  }
};

Files SystemFiles() {
  Files files;
  files.present = {"c:\\windows\\system32\\cmd.exe",
                   "c:\\windows\\system32\\msiexec.exe",
                   "c:\\windows\\system32\\both.exe",
                   "c:\\windows\\both.exe",
                   "c:\\windows\\regedit.exe",
                   "c:\\program files\\app\\app.exe",
                   "c:\\tools\\run.exe",
                   "\\\\server\\share\\setup.exe",
                   "c:\\windows\\system32\\wbem\\wmic.exe"};
  return files;
}

std::vector<Entry> FolderEntries() {
  auto file = [](const char* name) { return Entry{EntryKind::kFile, name, 1, 1}; };
  return {file("My Setup.exe"), Entry{EntryKind::kFolder, "bin", 0, 1},
          file("bin/tool.exe"), file("msiexec.exe"),
          file("readme"),       file("setup"),
          file("setup.exe"),    Entry{EntryKind::kFolder, "sub", 0, 1}};
}

TEST(FolderCommand, FindsTheProgramOfTheFirstWord) {
  struct Case {
    const char* command;
    Where where;
    const char* path;
    std::size_t rest;
  } const cases[] = {
      // Bare names: the folder's files, then the system folder, then Windows.
      {"cmd /c exit 5", Where::kPath, "C:\\Windows\\system32\\cmd.exe", 3},
      {"cmd.exe /c", Where::kPath, "C:\\Windows\\system32\\cmd.exe", 7},
      {"CMD", Where::kPath, "C:\\Windows\\system32\\CMD.exe", 3},
      {"regedit", Where::kPath, "C:\\Windows\\regedit.exe", 7},
      {"both", Where::kPath, "C:\\Windows\\system32\\both.exe", 4},
      {"msiexec /i product.msi", Where::kFiles, "msiexec.exe", 7},  // the folder's shadows
      {"setup", Where::kFiles, "setup.exe", 5},
      {"SETUP.EXE\t/q", Where::kFiles, "setup.exe", 9},
      {"readme", Where::kFiles, "readme", 6},
      {"setup.", Where::kNowhere, "", 6},
      {"  setup /q", Where::kFiles, "setup.exe", 7},
      // Relative paths resolve inside the folder only.
      {".\\setup.exe /quiet", Where::kFiles, "setup.exe", 11},
      {"bin\\..\\setup", Where::kFiles, "setup.exe", 12},
      {"bin/tool", Where::kFiles, "bin/tool.exe", 8},
      {"bin\\\\.\\tool.exe", Where::kFiles, "bin/tool.exe", 15},
      {".\\cmd /c", Where::kNowhere, "", 5},
      {"sub\\..\\regedit", Where::kNowhere, "", 14},
      {"..\\setup.exe", Where::kNowhere, "", 12},
      {"bin\\..\\..\\files\\setup.exe", Where::kNowhere, "", 25},
      {"..", Where::kNowhere, "", 2},
      // Quotes: a path with spaces; left open, to the end.
      {"\"My Setup.exe\" /S", Where::kFiles, "My Setup.exe", 14},
      {"\".\\My Setup\"/S", Where::kFiles, "My Setup.exe", 12},
      {"My Setup.exe /S", Where::kNowhere, "", 2},
      {"\"setup", Where::kFiles, "setup.exe", 6},
      {"\"\" /q", Where::kNowhere, "", 2},
      {"", Where::kNowhere, "", 0},
      // Full paths as written, when they are files.
      {"\"C:\\Program Files\\App\\app.exe\" /x", Where::kPath, "C:\\Program Files\\App\\app.exe",
       30},
      {"C:\\Tools\\run", Where::kPath, "C:\\Tools\\run.exe", 12},
      {"\\\\server\\share\\setup.exe", Where::kPath, "\\\\server\\share\\setup.exe", 24},
      {"C:\\Program Files\\App\\app.exe", Where::kNowhere, "", 10},
      {"C:\\Missing\\setup.exe", Where::kNowhere, "", 20},
      // Neither a full path nor one below the folder.
      {"\\Windows\\system32\\cmd.exe", Where::kNowhere, "", 25},
      {"\\setup.exe", Where::kNowhere, "", 10},
      {"C:cmd.exe", Where::kNowhere, "", 9},
      {"bin", Where::kNowhere, "", 3},  // a folder
      {"unknown /x", Where::kNowhere, "", 7},
      {"con", Where::kNowhere, "", 3},
      {"cmd.exe.", Where::kNowhere, "", 8},
      {"wbem/wmic", Where::kNowhere, "", 9},  // below the system folder
  };
  const std::vector<Entry> entries = FolderEntries();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Files files = SystemFiles();
    const CommandProgram got =
        folder::FindCommandProgram(c.command, entries, kSystem, kWindows, files);
    EXPECT_EQ(got.where, c.where);
    EXPECT_EQ(got.path, c.path);
    EXPECT_EQ(got.rest, c.rest);
    // Only full paths are ever asked about: never one that the current
    // folder would complete.
    for (const auto& path : files.asked)
      EXPECT_TRUE(path.rfind("C:\\", 0) == 0 || path.rfind("\\\\", 0) == 0) << path;
  }
}

TEST(FolderCommand, LooksInTheSystemFoldersInOrderAndNowhereElse) {
  const std::vector<Entry> entries = FolderEntries();
  Files files = SystemFiles();
  EXPECT_EQ(folder::FindCommandProgram("unknown", entries, kSystem, kWindows, files).where,
            Where::kNowhere);
  EXPECT_EQ(files.asked, (std::vector<std::string>{"C:\\Windows\\system32\\unknown.exe",
                                                   "C:\\Windows\\unknown.exe"}));

  // The folder's own files are known from the manifest: nothing is asked.
  files.asked.clear();
  EXPECT_EQ(folder::FindCommandProgram("setup /q", entries, kSystem, kWindows, files).where,
            Where::kFiles);
  EXPECT_TRUE(files.asked.empty());

  // A folder that could not be had is not looked in: "\cmd.exe" would be
  // the current drive's.
  files.asked.clear();
  const CommandProgram got = folder::FindCommandProgram("cmd", entries, "", kWindows, files);
  EXPECT_EQ(got.where, Where::kNowhere);
  EXPECT_EQ(files.asked, std::vector<std::string>{"C:\\Windows\\cmd.exe"});
}

}  // namespace
