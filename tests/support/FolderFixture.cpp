/*
 * Builds a folder installer from named files and sets up the fake platform as the loader leaves it
 * for the generic setup program. BuildFolderInstaller turns the files into a manifest and one
 * concatenated data stream, packs both behind SoundSpec's header block and records where each
 * block lands. InstallFolder writes those bytes plus a hand-over line carrying setupDataOffset,
 * and LeftInPrivateFolder lists what a run leaves behind.
 */
#include "support/FolderFixture.h"

#include "authoring/Compress.h"
#include "authoring/InstallerWriter.h"
#include "support/Fixtures.h"

namespace fixtures {

std::vector<FolderFile> SoundFolder(std::size_t bigSize) {
  return {{"setup.exe", ProgramBytes(3000, 7)},
          {"sub/", {}},
          {"sub/data.bin", ProgramBytes(bigSize, 9)},
          {"sub/empty.txt", {}}};
}

FolderInstaller BuildFolderInstaller(const std::vector<FolderFile>& files,
                                     const std::string& command) {
  FolderInstaller out;
  folder::Manifest& m = out.manifest;
  m.command = command;
  fake::Bytes data;
  for (const FolderFile& f : files) {
    folder::Entry e;
    // A trailing '/' marks a folder: "sub/" becomes folder "sub" with size 0 and adds nothing to
    // the data.
    if (!f.name.empty() && f.name.back() == '/') {
      e.kind = folder::EntryKind::kFolder;
      e.name = f.name.substr(0, f.name.size() - 1);
    } else {
      e.name = f.name;
      e.size = f.bytes.size();
      e.adler = authoring::Adler32(f.bytes);
      // Contents are concatenated in entry order; only the manifest's sizes tell where one file
      // ends.
      data.insert(data.end(), f.bytes.begin(), f.bytes.end());
    }
    m.entries.push_back(e);
  }
  m.dataSize = data.size();
  authoring::InstallerSpec spec = SoundSpec(1000);
  spec.blocks.resize(1);  // the header block alone
  const fake::Bytes manifest = folder::EncodeManifest(m);
  spec.blocks.push_back(authoring::PackedBlock(manifest, true));
  // A folder holding only empty files and folders gets no data block at all.
  if (!data.empty()) spec.blocks.push_back(authoring::PackedBlock(data, true));
  authoring::InstallerLayout layout;
  out.bytes = authoring::BuildInstaller(spec, &layout);
  out.setupDataOffset = static_cast<std::int32_t>(layout.SetupDataOffset);
  const std::size_t header = authoring::EncodeBlock(spec.blocks[0]).size();
  // The offsets come from the encoded block sizes: the manifest starts 8 bytes past
  // SetupDataOffset plus the encoded header block, and the data directly behind the manifest
  // block.
  out.manifestAt = static_cast<std::size_t>(layout.SetupDataOffset) + 8 + header;
  out.dataAt = out.manifestAt + authoring::EncodeBlock(spec.blocks[1]).size();
  return out;
}

void InstallFolder(fake::FakePlatform& p, const FolderInstaller& installer,
                   const std::string& tail) {
  for (const char* folder :
       {"C:", "C:\\Dl", "C:\\T", kPrivateFolder, "C:\\WINDOWS", "C:\\WINDOWS\\system32"})
    p.folders.insert(folder);
  p.files[kInstallerPath] = installer.bytes;
  const std::string self = std::string(kPrivateFolder) + "\\LDQ2.tmp";
  p.files[self] = ProgramBytes(2000, 3);
  p.files["C:\\WINDOWS\\system32\\msiexec.exe"] = ProgramBytes(100, 5);
  p.moduleFileNameW = fake::Widen(self);
  // With setupDataOffset 4096 the line reads "C:\T\LDQ-1.tmp\LDQ2.tmp" /SL "C:\Dl\inst.exe" 4096 0
  // /tail.
  p.commandLineW = fake::Widen("\"" + self + "\" /SL \"" + kInstallerPath + "\" " +
                               std::to_string(installer.setupDataOffset) + " 0 " + tail);
}

std::vector<std::string> LeftInPrivateFolder(const fake::FakePlatform& p) {
  // The prefix ends in a backslash, so the private folder itself is not listed, nor is LDQ2.tmp;
  // files come first, then folders, each in its container's order.
  const std::string inside = std::string(kPrivateFolder) + "\\";
  const std::string self = inside + "LDQ2.tmp";
  std::vector<std::string> left;
  for (const auto& [path, bytes] : p.files)
    if (path.compare(0, inside.size(), inside) == 0 && path != self) left.push_back(path);
  for (const auto& path : p.folders)
    if (path.compare(0, inside.size(), inside) == 0) left.push_back(path);
  return left;
}

}  // namespace fixtures
