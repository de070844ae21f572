// Ready-made installers for tests, built with the installer writer.
#pragma once

#include <string>

#include "authoring/InstallerWriter.h"
#include "support/FakePlatform.h"

namespace fixtures {

// A sound installer: small loader bytes, a program of `programSize`
// executable-like bytes, a header block titled `title`.
authoring::InstallerSpec SoundSpec(std::size_t programSize = 3000,
                                   const std::string& title = "Mon Produit 1.0",
                                   bool noStartupPrompt = true);

// Executable-like bytes: an "MZ" header and repetitive, compressible code.
authoring::Bytes ProgramBytes(std::size_t size, unsigned seed = 1);

// Puts the installer at the fake's module path.
void Install(fake::FakePlatform& p, const authoring::Bytes& installer);

}  // namespace fixtures
