// An installer's identity as Windows shows it: the manifest's execution
// level, the icon, the version information. Checked as the options give it
// (CheckIdentityOptions), written into a copy of the stub (ApplyIdentity)
// and read back from any image's resources (ReadIdentity).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "IconFile.h"
#include "Manifest.h"
#include "PeRebuild.h"
#include "VersionResource.h"

namespace authoring {

struct IdentityRequest {
  std::optional<std::string> executionLevel;  // one of pe::kExecutionLevels
  std::optional<std::vector<IconImage>> icon;
  std::optional<VersionInfo> version;
  bool Empty() const { return !executionLevel && !icon && !version; }
};

// The identity options as the command line gives them.
struct IdentityOptions {
  std::optional<std::string> executionLevel;
  std::vector<std::string> versionInfo;  // KEY=VALUE items, UTF-8, in order
  std::function<Bytes()> readIcon;       // the icon file's bytes; empty: no icon
};

enum class IdentityOption { ExecutionLevel, VersionInfo, Icon };

// Runs the check of one option; the caller frames its failures.
using IdentityCheck = std::function<void(IdentityOption, const std::function<void()>& check)>;

// The request the options make, every rule checked in this order: the
// execution level one of pe::kExecutionLevels, the version items as
// VersionInfo::Add takes them and their resource within its size, then the
// icon file read and each of its images sound. Each check runs inside
// `frame`; a FormatError says what is wrong.
IdentityRequest CheckIdentityOptions(const IdentityOptions& options, const IdentityCheck& frame);

// A copy of `stub` carrying the identity asked for: the manifest's level
// rewritten, the images of MAINICON replaced, the version resource replaced.
Bytes ApplyIdentity(const Bytes& stub, const IdentityRequest& request);

struct IconSummary {
  int width = 0;
  int height = 0;
  int bitCount = 0;
  std::uint32_t size = 0;
  bool png = false;
};

struct Identity {
  std::size_t resourceCount = 0;
  bool manifest = false;
  std::optional<std::string> executionLevel;
  std::string iconGroup;  // MAINICON, else the first group; empty: none
  std::vector<IconSummary> icons;
  std::optional<VersionInfo> version;
};

// What `resources` say; FormatError for a group or version resource that
// does not hold together.
Identity ReadIdentity(const std::vector<Resource>& resources);

}  // namespace authoring
