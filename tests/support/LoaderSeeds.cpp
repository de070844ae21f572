/*
 * Builds the whole-loader fuzz target's seeds as control-byte and file pairs. Most seeds start
 * from Small, which keeps SoundSpec's two blocks but shrinks the loader, the secondary and the
 * second block to short texts. Each then varies one thing: the control byte, a stored header, the
 * program's size or level, or the header record. A file that is not an installer follows, and two
 * signed seeds on a PE loader come last, since AppendSignature needs its security directory.
 */
#include "LoaderSeeds.h"

#include <algorithm>
#include <string>

#include "Fixtures.h"
#include "core/Struct.h"

namespace fixtures {

namespace {

using authoring::Bytes;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A sound installer kept small: every byte is one the fuzzer may change.
authoring::InstallerSpec Small(std::size_t programSize, bool noPrompt, bool storedHeader) {
  authoring::InstallerSpec spec = SoundSpec(programSize, "Mon Produit 1.0", noPrompt);
  spec.loader = Text("MZ loader image");
  spec.secondary = Text("secondary");
  spec.blocks[0].deflate = !storedHeader;
  spec.blocks[1].data = Text("more setup data");
  return spec;
}

}  // namespace

std::vector<std::pair<std::uint8_t, Bytes>> LoaderSeedInstallers() {
  std::vector<std::pair<std::uint8_t, Bytes>> out;
  auto add = [&](std::uint8_t control, const authoring::InstallerSpec& spec) {
    out.emplace_back(control, authoring::BuildInstaller(spec));
  };
  // Control 0 and each single bit; only control 0 gets the no-prompt header.
  for (std::uint8_t control : {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80})
    add(control, Small(600, control == 0x00, false));
  add(0x00, Small(600, true, true));
  add(0x00, Small(600, false, true));
  add(0x00, Small(5000, true, false));
  auto stored = Small(300, true, false);
  stored.programLevel = 0;
  add(0x00, stored);
  add(0x00, Small(0, true, false));
  auto untitled = Small(300, false, false);
  untitled.blocks[0].data = authoring::EncodeHeaderRecord({"", "", "", "", "", ""}, {}, false);
  add(0x00, untitled);
  auto shortFixed = Small(300, true, false);
  shortFixed.blocks[0].data = authoring::EncodeEntryRecord({"T", "", "", "", "", ""}, Bytes(10, 0));
  add(0x00, shortFixed);
  out.emplace_back(0x00, Text("MZ not an installer"));

  // Signed: a certificate table behind the offset table; and the same with
  // its program stream moved into the certificate table, which the
  // signature does not cover.
  auto signedSpec = Small(600, true, false);
  signedSpec.loader = PeLoaderBytes(512);
  authoring::InstallerLayout layout;
  Bytes signedFile = authoring::BuildInstaller(signedSpec, &layout);
  const auto tableAt = static_cast<std::size_t>(layout.TableOffset);
  // Pads the file up to a multiple of 8: a 1234-byte file gets 6, a 1240-byte one 0.
  const auto padding = static_cast<std::uint32_t>((8 - signedFile.size() % 8) % 8);
  const auto packed = static_cast<std::uint32_t>(layout.ProgramPackedSize);
  // The table is 64 bytes longer than the packed program, so the program fits inside it 8 bytes
  // from its start.
  AppendSignature(signedFile, padding, packed + 64);
  // This pushes a copy, so the changes below reach only the second signed seed.
  out.emplace_back(0x00, signedFile);
  const std::size_t certificate = signedFile.size() - (packed + 64);
  std::copy(signedFile.begin() + layout.ProgramOffset,
            signedFile.begin() + layout.ProgramOffset + packed,
            signedFile.begin() + static_cast<std::ptrdiff_t>(certificate) + 8);
  // The offset-table field at byte 16 is pointed at the moved program, 8 bytes into the
  // certificate table.
  core::WriteLE32(&signedFile[tableAt + 16], static_cast<std::uint32_t>(certificate + 8));
  out.emplace_back(0x00, signedFile);
  return out;
}

}  // namespace fixtures
