/*
 * Reads the loader image's PE headers from its first bytes, then its resource section, and turns
 * the resources into an Identity whose strings are made printable. A file that does not look like
 * a PE image gives no identity and no warning. Headers that cannot be parsed give a warning and no
 * identity. After that point every failure goes through ExaminedFile::Damaged, which ends the
 * examination, so an identity comes back only when the resources hold together.
 */
#include "ExamineResources.h"

#include <algorithm>
#include <vector>

#include "Failure.h"
#include "Printable.h"
#include "authoring/Bytes.h"
#include "authoring/Identity.h"
#include "authoring/PeHeaders.h"
#include "authoring/PeResources.h"

namespace sfxtool {

namespace {

// The loader's PE headers lie in its first bytes; no loader's resources
// come near this size.
constexpr std::int64_t kPeHeadBytes = 1 << 16;
constexpr std::int64_t kMaxResourceSection = 64 << 20;

}  // namespace

std::optional<authoring::Identity> CheckResources(ToolPlatform& p, ExaminedFile& file,
                                                  std::int64_t fileLength,
                                                  std::vector<std::string>& warnings) {
  // The head is the file's first 64 KiB, or the whole file when it is shorter: a 4000-byte file
  // gives a 4000-byte head.
  Bytes head(static_cast<std::size_t>(std::min(fileLength, kPeHeadBytes)));
  if (!file.ReadQuietly(0, head.data(), static_cast<std::int32_t>(head.size())) ||
      !authoring::LooksLikePe(head.data(), head.size()))
    return std::nullopt;
  authoring::PeHeaders h;
  try {
    h = authoring::ReadPeHeaders(head.data(), head.size());
  } catch (const authoring::FormatError&) {
    warnings.push_back("the loader image's PE headers: " + CaughtFailureText(p));
    return std::nullopt;
  }
  const std::string what = "the loader image's resources";
  authoring::Identity identity;
  try {
    std::vector<authoring::Resource> resources;
    // A negative index means the image has no resource section, and the identity then comes from
    // an empty resource list.
    if (h.resourceSection >= 0) {
      const auto& s = h.sections[static_cast<std::size_t>(h.resourceSection)];
      if (s.rawSize > kMaxResourceSection)
        file.Damaged(what + ": a section of " + std::to_string(s.rawSize) + " bytes");
      // Only the part of the section that lies inside the file is read. A section of 0x1000 bytes
      // at 0x3000 in a 0x3800-byte file gives 0x800, and a pointer past the end gives 0.
      const std::int64_t available =
          std::max<std::int64_t>(0, std::min<std::int64_t>(s.rawSize, fileLength - s.rawPointer));
      Bytes raw(static_cast<std::size_t>(available));
      if (available > 0)
        file.Read(s.rawPointer, raw.data(), static_cast<std::int32_t>(raw.size()), what);
      resources = authoring::ReadResourceSection(raw.data(), raw.size(), h);
    }
    identity = authoring::ReadIdentity(resources);
  } catch (const authoring::FormatError&) {
    file.Damaged(what + ": " + CaughtFailureText(p));
  }
  MakePrintable(identity);
  return identity;
}

}  // namespace sfxtool
