// The loader image's resources in an examined installer, read as Windows
// and Explorer read them: the part of the examination (Examine.h) that
// gives Examination::identity.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ToolFiles.h"
#include "authoring/Identity.h"

namespace sfxtool {

// The examination's reads of the installer and its way to stop, which the
// resource check shares so that its faults are reported as every other.
class ExaminedFile {
 public:
  // The n bytes at pos, or false when they cannot be read; nothing is
  // recorded.
  virtual bool ReadQuietly(std::int64_t pos, std::uint8_t* out, std::int32_t n) = 0;
  // The n bytes at pos; a failure is recorded as the fault of `what` and
  // ends the examination.
  virtual void Read(std::int64_t pos, std::uint8_t* out, std::int32_t n,
                    const std::string& what) = 0;
  // Records the damage as the examination's fault and ends it.
  [[noreturn]] virtual void Damaged(const std::string& message) = 0;

 protected:
  ~ExaminedFile() = default;
};

// The identity that the image's resources give, its strings made printable,
// with every offset and size inside the resource section checked. None for
// a file that is no PE image, or whose PE headers do not hold together (a
// warning added to `warnings` says so); a resource section that does not
// hold together is damage.
std::optional<authoring::Identity> CheckResources(ToolPlatform& p, ExaminedFile& file,
                                                  std::int64_t fileLength,
                                                  std::vector<std::string>& warnings);

}  // namespace sfxtool
