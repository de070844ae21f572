// Small PE images and icon files for the resource tests: an image laid out
// as the stub's linker lays it out (code, resources, base relocations last)
// and .ico files of bitmaps and PNG images.
#pragma once

#include <string>
#include <vector>

#include "authoring/Identity.h"

namespace fixtures {

struct PeImageOptions {
  bool pe32Plus = false;
  bool resourceSection = true;   // else no resource section at all
  bool relocationsAfter = true;  // a .reloc section behind the resources
  std::vector<authoring::Resource> resources;
};

// The 512-byte code section's bytes and the relocation block, to find them
// again after a rebuild.
constexpr std::uint32_t kCodeRva = 0x1000;
authoring::Bytes CodeBytes();
authoring::Bytes RelocationBytes();

authoring::Bytes PeImage(const PeImageOptions& options);

// The stub's own resources: MAINICON with 32x32 and 16x16 16-colour bitmaps
// (icons 1 and 2) and a manifest asking for asInvoker.
std::vector<authoring::Resource> StubResources();
extern const char kStubManifest[];

struct IcoImage {
  int size;  // width and height, 1 to 256
  int bits;
  bool png = false;
};
// A well-formed .ico of these images (the PNG ones carry a real header and
// filler data).
authoring::Bytes IcoFile(const std::vector<IcoImage>& images);

}  // namespace fixtures
