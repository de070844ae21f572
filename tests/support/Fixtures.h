// Ready-made installers for tests, built with the installer writer.
#pragma once

#include <string>

#include "authoring/InstallerWriter.h"
#include "core/ByteFile.h"
#include "support/FakePlatform.h"

namespace fixtures {

// A sound installer: small loader bytes, a program of `programSize`
// executable-like bytes, a header block titled `title`.
authoring::InstallerSpec SoundSpec(std::size_t programSize = 3000,
                                   const std::string& title = "Mon Produit 1.0",
                                   bool noStartupPrompt = true);

// Executable-like bytes: an "MZ" header and repetitive, compressible code.
authoring::Bytes ProgramBytes(std::size_t size, unsigned seed = 1);

// A loader image that starts with a minimal PE32 header whose security
// directory is empty, padded to `size` bytes.
authoring::Bytes PeLoaderBytes(std::size_t size = 2048);

// What signing does to a file: pads it with `padding` zero bytes, appends a
// certificate table of `certificateSize` bytes and records both in the
// security directory of the PE header at the file's start.
void AppendSignature(authoring::Bytes& file, std::uint32_t padding,
                     std::uint32_t certificateSize = 1200);

// Writes the security directory entry of a PE32 header made by PeLoaderBytes.
void SetSecurityDirectory(authoring::Bytes& file, std::uint32_t offset, std::uint32_t size);

// A fake holding one file, opened for byte reads at its start.
struct OpenedFile {
  fake::FakePlatform p;
  core::ByteFile f;
  explicit OpenedFile(const authoring::Bytes& bytes,
                      const std::string& path = "C:\\Work\\file.bin");
  int Reads() const { return p.CountCalls("ReadFile"); }
};

// Puts the installer at the fake's module path.
void Install(fake::FakePlatform& p, const authoring::Bytes& installer);

}  // namespace fixtures
