#include "Fixtures.h"

namespace fixtures {

authoring::Bytes ProgramBytes(std::size_t size, unsigned seed) {
  authoring::Bytes out(size);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    // Mostly a small alphabet with runs, like machine code and tables.
    std::uint8_t b = static_cast<std::uint8_t>((state >> 16) & 0x1F);
    if ((state >> 27) == 0) b = static_cast<std::uint8_t>(state >> 8);
    out[i] = (i % 64 < 8) ? 0 : b;
  }
  if (size >= 2) {
    out[0] = 'M';
    out[1] = 'Z';
  }
  return out;
}

authoring::InstallerSpec SoundSpec(std::size_t programSize, const std::string& title,
                                   bool noStartupPrompt) {
  authoring::InstallerSpec spec;
  spec.loader = authoring::Bytes(1024, 0xCC);
  spec.loader[0] = 'M';
  spec.loader[1] = 'Z';
  spec.secondary = authoring::Bytes(300, 0x5A);
  spec.program = ProgramBytes(programSize);
  authoring::BlockSpec header;
  header.data = authoring::EncodeHeaderRecord(
      {title, "Editeur", "1.0", "https://example.invalid/", "Notes", ""}, {}, noStartupPrompt);
  spec.blocks.push_back(header);
  authoring::BlockSpec more;
  more.data = authoring::Bytes(500, 0x42);
  spec.blocks.push_back(more);
  return spec;
}

void Install(fake::FakePlatform& p, const authoring::Bytes& installer) {
  p.files[p.moduleFileName] = installer;
}

}  // namespace fixtures
