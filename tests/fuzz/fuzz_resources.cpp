// The readers of a stub's resources and of an author's icon file on any
// bytes: no read outside the input, no claim larger than the input allows
// (the resources' names and data, the icon images, each in all),
// and an image whose resources read is rebuilt into one whose resources read
// back the same.
#include <cstddef>
#include <cstdint>

#include "FuzzCheck.h"
#include "authoring/Identity.h"

namespace {

bool Same(const authoring::Resource& a, const authoring::Resource& b) {
  return a.type == b.type && a.name == b.name && a.language == b.language &&
         a.codePage == b.codePage && a.data == b.data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const authoring::Bytes in(data, data + size);
  try {
    std::size_t images = 0;
    for (const auto& image : authoring::ReadIcoFile(in)) {
      FUZZ_REQUIRE(image.width >= 1 && image.width <= 256, "");
      images += image.data.size();
    }
    FUZZ_REQUIRE(images <= size, "the icon images claim more bytes than the input has");
  } catch (const authoring::FormatError&) {
  }
  std::vector<authoring::Resource> resources;
  try {
    const auto h = authoring::ReadPeHeaders(in.data(), in.size());
    resources = authoring::ReadResources(in, h);
  } catch (const authoring::FormatError&) {
    return 0;
  }
  // What the resources hold, their copies of their type's and name's text
  // included.
  std::size_t total = 0;
  for (const auto& r : resources)
    total += r.data.size() + 2 * (r.type.text.size() + r.name.text.size());
  FUZZ_REQUIRE(total <= size, "resources' names and data claim more bytes than the input has");
  try {
    authoring::ReadIdentity(resources);
  } catch (const authoring::FormatError&) {
  }
  authoring::Bytes rebuilt;
  try {
    rebuilt = authoring::ReplaceResources(in, resources);
  } catch (const authoring::FormatError&) {
    return 0;
  }
  std::vector<authoring::Resource> back;
  try {
    back =
        authoring::ReadResources(rebuilt, authoring::ReadPeHeaders(rebuilt.data(), rebuilt.size()));
  } catch (const authoring::FormatError& e) {
    FUZZ_REQUIRE(false, std::string("the rebuilt image does not read: ") + e.what());
  }
  FUZZ_REQUIRE(back.size() == resources.size(), "a different number of resources");
  // The rebuilt tree is sorted; compare each resource with its match.
  for (const auto& r : resources) {
    bool found = false;
    for (const auto& b : back) found = found || Same(r, b);
    FUZZ_REQUIRE(found, "resource " + r.type.ToString() + "/" + r.name.ToString() + " changed");
  }
  return 0;
}
