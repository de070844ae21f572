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

// A resource section made by hand, for trees that no writer makes: every
// entry of a directory has the same key and the same target.
struct HandSection {
  authoring::Bytes bytes;
  // A directory of `count` entries of `key` (a number, or a name's offset
  // with the high bit); their targets are set by Point.
  std::uint32_t Directory(std::uint32_t count, std::uint32_t key);
  void Point(std::uint32_t directory, std::uint32_t target);
  // A name of `length` 'x' characters; returns its key.
  std::uint32_t Name(std::uint32_t length);
  // A data entry of no bytes at `rva`.
  std::uint32_t EmptyData(std::uint32_t rva);
};

// Trees that share: one type of a name of `nameLength` characters over
// `count` resources of no data, which all share one directory of languages
// (each resource would copy the name); for a section at `rva`.
authoring::Bytes SharedNameSection(std::uint32_t nameLength, std::uint32_t count,
                                   std::uint32_t rva);

// The stub-shaped image with `section` as the raw data of its resource
// section (grown to hold them).
authoring::Bytes PeImageWithResourceBytes(const authoring::Bytes& section);

struct IcoImage {
  int size;  // width and height, 1 to 256
  int bits;
  bool png = false;
};
// A well-formed .ico of these images (the PNG ones carry a real header and
// filler data).
authoring::Bytes IcoFile(const std::vector<IcoImage>& images);

}  // namespace fixtures
