// The host file backend: the Win32 contract over the C runtime's files.
#include <gtest/gtest.h>

#include <cerrno>

#include "SfxToolHarness.h"
#include "platform/HostPlatform.h"

namespace {

using namespace sfxtest;
using platform::HostPlatform;
using platform::kInvalidHandle;

// Opens with read sharing and normal attributes, so each check varies only the disposition and the
// access; the raw handle comes back, or kInvalidHandle on failure.
platform::THandle Open(HostPlatform& p, const std::string& path, std::uint32_t disposition,
                       std::uint32_t access = platform::kGenericRead) {
  return p.CreateFileA(path.c_str(), access, platform::kFileShareRead, disposition,
                       platform::kFileAttributeNormal);
}

// Each failing call must leave a Win32 code in GetLastError, since the core reads these: 2 for a
// missing file or a missing parent folder, 5 for a folder opened as a file, and 80 when kCreateNew
// meets an existing file.
TEST(HostPlatform, FailuresCarryWin32Codes) {
  TempDir dir;
  WriteText(dir / "f", "0123456789");
  HostPlatform p;

  EXPECT_EQ(Open(p, dir / "missing", platform::kOpenExisting), kInvalidHandle);
  EXPECT_EQ(p.GetLastError(), 2u);
  EXPECT_EQ(Open(p, dir / "missing/f", platform::kCreateAlways, platform::kGenericWrite),
            kInvalidHandle);
  EXPECT_EQ(p.GetLastError(), 2u);
  EXPECT_EQ(Open(p, dir.Path().string(), platform::kOpenExisting), kInvalidHandle);
  EXPECT_EQ(p.GetLastError(), 5u);  // a folder is not a file
  EXPECT_EQ(Open(p, dir / "f", platform::kCreateNew, platform::kGenericWrite), kInvalidHandle);
  EXPECT_EQ(p.GetLastError(), 80u);

  const auto h = Open(p, dir / "f", platform::kOpenExisting);
  ASSERT_NE(h, kInvalidHandle);
  // Seeking to a negative offset fails with kInvalidSetFilePointer and code 131, and the handle
  // stays usable for the size query after it.
  EXPECT_EQ(p.SetFilePointer(h, -1, platform::kFileBegin), platform::kInvalidSetFilePointer);
  EXPECT_EQ(p.GetLastError(), 131u);
  EXPECT_EQ(p.GetFileSize(h), 10u);

  // A read across the end delivers what is there and succeeds.
  EXPECT_EQ(p.SetFilePointer(h, 6, platform::kFileBegin), 6u);
  char buf[10];
  // Preset to 99 so the check shows that ReadFile stores the count it delivered: 4 bytes from
  // offset 6 of a 10-byte file, after which the pointer sits at 10.
  std::uint32_t done = 99;
  EXPECT_TRUE(p.ReadFile(h, buf, sizeof buf, done));
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(p.SetFilePointer(h, 0, platform::kFileCurrent), 10u);

  // Writing to a file opened for reading fails with a code, not a crash.
  EXPECT_FALSE(p.WriteFile(h, "x", 1, done));
  EXPECT_EQ(p.GetLastError(), 6u);
  EXPECT_TRUE(p.CloseHandle(h));
  EXPECT_FALSE(p.CloseHandle(kInvalidHandle));

  EXPECT_TRUE(p.DeleteFileA((dir / "f").c_str()));
  // A second delete of the same path finds nothing and reports 2.
  EXPECT_FALSE(p.DeleteFileA((dir / "f").c_str()));
  EXPECT_EQ(p.GetLastError(), 2u);
}

// Each errno the C runtime can set on these calls becomes the Win32 code that the core compares
// against.
TEST(HostPlatform, ErrnoMapsToTheCodesTheCoreNames) {
  EXPECT_EQ(platform::Win32CodeForErrno(ENOENT), 2u);
  EXPECT_EQ(platform::Win32CodeForErrno(EACCES), 5u);
  EXPECT_EQ(platform::Win32CodeForErrno(EMFILE), 4u);
  EXPECT_EQ(platform::Win32CodeForErrno(ENOSPC), 112u);
  EXPECT_EQ(platform::Win32CodeForErrno(EEXIST), 80u);
}

TEST(HostPlatform, MoveReplacingSwapsTheTargetInOneStep) {
  TempDir dir;
  WriteText(dir / "new", "new");
  WriteText(dir / "old", "old");
  HostPlatform p;
  // The target ends up with the source's content and the source name is gone; repeating the move
  // with no source fails with 2.
  EXPECT_TRUE(p.MoveReplacing((dir / "new").c_str(), (dir / "old").c_str()));
  const Bytes now = ReadBytes(dir / "old");
  EXPECT_EQ(std::string(now.begin(), now.end()), "new");
  EXPECT_FALSE(fs::exists(dir / "new"));
  EXPECT_FALSE(p.MoveReplacing((dir / "new").c_str(), (dir / "old").c_str()));
  EXPECT_EQ(p.GetLastError(), 2u);
}

}  // namespace
