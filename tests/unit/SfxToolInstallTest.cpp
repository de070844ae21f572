// The built program in an install's layout: it finds the stub from its own
// folder, wherever the tree has been moved; one beside it comes first, and
// --loader before both.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>

#include "SfxToolHarness.h"
#include "support/Fixtures.h"
#include "tools/LoaderLocation.h"

namespace {

using namespace sfxtest;

// The exit code on a normal exit, otherwise -1, which matches no expected code.
int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file shorter than the prefix never matches.
bool StartsWith(const Bytes& file, const Bytes& prefix) {
  return file.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), file.begin());
}

TEST(SfxToolInstall, FindsTheStubFromItsOwnFolder) {
  TempDir dir;
  // The tool sits several folders deep, so SFXTOOL_STUB_FROM_BIN, taken relative to its folder,
  // resolves inside the temporary tree.
  const fs::path bin = dir.Path() / "moved/prefix/bin";
  fs::create_directories(bin);
  fs::copy_file(SFXTOOL_EXE, bin / "sfxtool");
  const fs::path installed = bin / SFXTOOL_STUB_FROM_BIN;
  WriteBytes(dir / "setup.exe", fixtures::ProgramBytes(3000));
  const std::string tool = (bin / "sfxtool").string() + " pack -o '" + (dir / "inst.exe") + "' '" +
                           (dir / "setup.exe") + "'";

  // None anywhere: the message names both places.
  EXPECT_EQ(Shell(tool + " >/dev/null 2>'" + (dir / "err") + "'"), 2);
  const Bytes err = ReadBytes(dir / "err");
  const std::string message(err.begin(), err.end());
  EXPECT_NE(message.find((bin / "SetupLdr.exe").string()), std::string::npos) << message;
  EXPECT_NE(message.find(SFXTOOL_STUB_FROM_BIN), std::string::npos) << message;

  // The three loaders differ in size (3001, 3002, 3003), so the installer's first bytes tell which
  // one pack used.
  const Bytes stub = FakeLoader(3001);
  fs::create_directories(installed.parent_path());
  WriteBytes(installed.string(), stub);
  ASSERT_EQ(Shell(tool + " >/dev/null"), 0);
  EXPECT_TRUE(StartsWith(ReadBytes(dir / "inst.exe"), stub));

  // The installed stub stays where it is; the one beside the tool must win over it.
  const Bytes beside = FakeLoader(3002);
  WriteBytes((bin / "SetupLdr.exe").string(), beside);
  ASSERT_EQ(Shell(tool + " >/dev/null"), 0);
  EXPECT_TRUE(StartsWith(ReadBytes(dir / "inst.exe"), beside));

  const Bytes named = FakeLoader(3003);
  WriteBytes(dir / "named.exe", named);
  // --loader wins over both.
  ASSERT_EQ(Shell(tool + " --loader '" + (dir / "named.exe") + "' >/dev/null"), 0);
  EXPECT_TRUE(StartsWith(ReadBytes(dir / "inst.exe"), named));
}

}  // namespace
