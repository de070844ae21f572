// The folder of a folder installer: its manifest, the name rules and the
// reader of its blocks, on arbitrary bytes.
//
// Input: one control byte, then the bytes.
//   bit 0: 0 the bytes are a manifest; 1 they are the setup data from the
//          manifest block on, read as the generic setup program reads them
//   bit 1: the bytes are a command line in UTF-16LE, read as a hand-over
//          line (bit 0 then unused)
//   bit 2: a whole run of the generic setup program on the fake platform
//          (bits 0 and 1 then unused): the bytes are a fault (the 1-based
//          number of the call to fail, u16, 0 for none; an index into a
//          few system codes), a damage (an offset into the setup data from
//          the manifest block on, u16, and the byte to XOR there, 0 for
//          none), then the contents of the folder's three files
//
// Invariants of a whole run: it ends with the command's exit code, having
// given it exactly the intact files, or with the generic program's failure
// code and one box; no handle stays open; nothing stays below the private
// folder unless the failed call was part of the clean-up.
//
// Invariants: a manifest that decodes encodes back to the same bytes (a
// version 2 manifest with version 1's settings to version 1's bytes); a
// manifest that passes CheckManifest has only names that NameFault accepts,
// no two with one NameKey, and every parent listed first; a folder that
// reads whole hands each file exactly its size, in order, and nothing past
// the end of the bytes is read; a failure is one of the core's kinds. A
// hand-over line that reads keeps its tail unchanged at the line's end, and
// written again as the loader writes one, reads back the same.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "core/ByteFile.h"
#include "core/Exceptions.h"
#include "folder/FolderFormat.h"
#include "folder/FolderReader.h"
#include "folder/FolderExitCodes.h"
#include "folder/HandOver.h"
#include "folder/SetupFolderMain.h"
#include "support/FakePlatform.h"
#include "support/FolderFixture.h"

namespace {

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

void CheckHandOver(const std::uint8_t* bytes, std::size_t n) {
  std::u16string line(n / 2, u'\0');
  for (std::size_t i = 0; i < line.size(); ++i)
    line[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  folder::HandOver h;
  if (!folder::ParseHandOver(line, h)) return;
  FUZZ_REQUIRE(line.size() >= h.tail.size() &&
                   line.compare(line.size() - h.tail.size(), h.tail.size(), h.tail) == 0,
               "");
  const bool quote =
      h.installer.empty() || h.installer.find_first_of(u" \t") != std::u16string::npos;
  FUZZ_REQUIRE(!quote || h.installer.find(u'"') == std::u16string::npos, "");
  const std::u16string again = u"setup.tmp /SL " +
                               (quote ? u"\"" + h.installer + u"\"" : h.installer) + u" " +
                               Wide(std::to_string(h.setupDataOffset)) + u" " +
                               Wide(std::to_string(h.secondaryDataOffset)) + u" " + h.tail;
  folder::HandOver back;
  FUZZ_REQUIRE(folder::ParseHandOver(again, back), "");
  FUZZ_REQUIRE(back.installer == h.installer && back.tail == h.tail &&
                   back.setupDataOffset == h.setupDataOffset &&
                   back.secondaryDataOffset == h.secondaryDataOffset,
               "");
}

void CheckJudged(const folder::Manifest& m) {
  std::set<std::u32string> keys;
  for (const auto& e : m.entries) {
    FUZZ_REQUIRE(!folder::NameFault(e.name), e.name);
    FUZZ_REQUIRE(keys.insert(folder::NameKey(e.name)).second, e.name);
    const auto slash = e.name.rfind('/');
    if (slash != std::string::npos)
      FUZZ_REQUIRE(keys.count(folder::NameKey(e.name.substr(0, slash))) == 1, e.name);
  }
}

class Counting final : public folder::Sink {
 public:
  explicit Counting(const folder::Manifest& m) : m_(m) {}
  void Folder(std::size_t i, const folder::Entry& e) override {
    FUZZ_REQUIRE(i == next_ && e.kind == folder::EntryKind::kFolder, e.name);
    ++next_;
  }
  void BeginFile(std::size_t i, const folder::Entry& e) override {
    FUZZ_REQUIRE(i == next_ && e.kind == folder::EntryKind::kFile && !open_, e.name);
    open_ = true;
    got_ = 0;
  }
  void Write(const std::uint8_t*, std::uint32_t size) override {
    FUZZ_REQUIRE(open_, "");
    got_ += size;
    FUZZ_REQUIRE(got_ <= m_.entries[next_].size, m_.entries[next_].name);
  }
  void EndFile(std::size_t i, const folder::Entry& e) override {
    FUZZ_REQUIRE(open_ && i == next_ && got_ == e.size, e.name);
    open_ = false;
    ++next_;
  }
  std::size_t Done() const { return next_; }

 private:
  const folder::Manifest& m_;
  std::size_t next_ = 0;
  bool open_ = false;
  std::uint64_t got_ = 0;
};

void RunWhole(const std::uint8_t* bytes, std::size_t n) {
  if (n < 6) return;
  const int failAt = bytes[0] | bytes[1] << 8;
  constexpr std::uint32_t kCodes[] = {5, 32, 112, 2};
  const std::uint32_t code = kCodes[bytes[2] % 4];
  const std::size_t damageAt = bytes[3] | bytes[4] << 8;
  const std::uint8_t damage = bytes[5];
  bytes += 6, n -= 6;
  // The rest, cut in three: the command's program, a file in a folder, and
  // a last file.
  const std::size_t a = n / 3, b = 2 * n / 3;
  fake::Bytes program = {'M', 'Z'};
  program.insert(program.end(), bytes, bytes + a);
  const std::vector<fixtures::FolderFile> files = {{"setup.exe", program},
                                                   {"sub/", {}},
                                                   {"sub/a.bin", fake::Bytes(bytes + a, bytes + b)},
                                                   {"z.txt", fake::Bytes(bytes + b, bytes + n)}};
  fixtures::FolderInstaller installer = fixtures::BuildFolderInstaller(files);
  if (damage && installer.manifestAt + damageAt < installer.bytes.size())
    installer.bytes[installer.manifestAt + damageAt] ^= damage;
  fake::FakePlatform p;
  fixtures::InstallFolder(p, installer);
  p.exitCode = 3010;
  if (failAt) p.FailCallNumber(failAt, code);
  bool intact = true;
  p.onCreateProcess = [&](fake::FakePlatform& f, const fake::StartedProcess&) {
    for (const auto& file : files) {
      if (file.name.back() == '/') continue;
      std::string path = std::string(fixtures::kFilesRoot) + "\\" + file.name;
      for (auto& c : path)
        if (c == '/') c = '\\';
      const auto it = f.files.find(path);
      intact = intact && it != f.files.end() && it->second == file.bytes;
    }
  };
  fixtures::ScriptedView view;
  const int exitCode = folder::SetupFolderMain(p, p, view);
  FUZZ_REQUIRE(p.OpenHandleCount() == 0, "a handle left open");
  std::size_t reports = p.boxes.size();
  for (const auto& e : p.events) reports += e.type == 1 ? 1 : 0;
  if (exitCode == 3010) {
    FUZZ_REQUIRE(p.started.size() == 1 && intact, "the command ran on other files");
    FUZZ_REQUIRE(reports == 0, "a box after the command's run");
  } else {
    FUZZ_REQUIRE(exitCode == folder::kExitFolderFailed, std::to_string(exitCode));
    FUZZ_REQUIRE(reports <= 1, "more than one box");
    FUZZ_REQUIRE(reports == 1 || (failAt && (p.calls.size() >= static_cast<std::size_t>(failAt)) &&
                                  (p.calls[failAt - 1].name == "MessageBoxA" ||
                                   p.calls[failAt - 1].name == "ReportEventA")),
                 "a failure without its box");
  }
  const bool cleanupFault =
      failAt && static_cast<std::size_t>(failAt) <= p.calls.size() && code == 112 &&
      (p.calls[failAt - 1].name == "DeleteFileW" ||
       p.calls[failAt - 1].name == "RemoveDirectoryW" ||
       p.calls[failAt - 1].name == "CreateFileW" || p.calls[failAt - 1].name == "FindFirstFileW" ||
       p.calls[failAt - 1].name == "FindNextFileW" ||
       p.calls[failAt - 1].name == "GetFileInformationByHandle" ||
       p.calls[failAt - 1].name == "SetCurrentDirectoryW");
  if (!cleanupFault) FUZZ_REQUIRE(fixtures::LeftInPrivateFolder(p).empty(), "files left behind");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t control = data[0];
  const std::uint8_t* bytes = data + 1;
  const std::size_t n = size - 1;

  if (control & 4) {
    RunWhole(bytes, n);
    return 0;
  }
  if (control & 2) {
    CheckHandOver(bytes, n);
    return 0;
  }
  if ((control & 1) == 0) {
    folder::Manifest m;
    if (!folder::DecodeManifest(bytes, n, m)) {
      std::vector<std::uint8_t> expected(bytes, bytes + n);
      const std::vector<std::uint8_t> again = folder::EncodeManifest(m);
      // The 10 bytes of version 2's settings, after the magic and version.
      if (expected[8] == 2 && again[8] == 1) {
        expected.erase(expected.begin() + 12, expected.begin() + 22);
        expected[8] = 1;
      }
      FUZZ_REQUIRE(again == expected, "");
      if (!folder::CheckManifest(m)) CheckJudged(m);
    }
    (void)folder::NameFault(std::string_view(reinterpret_cast<const char*>(bytes), n));
    return 0;
  }

  fake::FakePlatform p;
  p.files["C:\\setup"] = fake::Bytes(bytes, bytes + n);
  core::ByteFile f = core::ByteFileOpen(p, "C:\\setup");
  folder::Manifest m;
  try {
    const std::int64_t data = folder::ReadManifest(f, 0, static_cast<std::int64_t>(n), m);
    CheckJudged(m);
    Counting sink(m);
    folder::ReadData(f, data, static_cast<std::int64_t>(n), m, sink);
    FUZZ_REQUIRE(sink.Done() == m.entries.size(), "");
  } catch (const core::Exception&) {
  }
  p.CloseHandle(f.handle);
  return 0;
}
