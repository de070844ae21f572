// How a failure of the core, of the installer writer or of the C++ library
// becomes the tool's: one text for each kind, and the ToolError that carries
// it.
#pragma once

#include <cstdint>
#include <string>

#include "Tool.h"
#include "platform/HostPlatform.h"

namespace sfxtool {

// "File not found (No such file or directory)": the core's text for an I/O
// code, with the host's own words for the last failure when it has them.
std::string IoFailureText(const platform::HostPlatform& p, std::int32_t ioCode);

// The text of the failure being handled, for a message: "out of memory", an
// I/O failure as IoFailureText gives it, the core's message, or a format
// error's text with the file's bytes in it made printable. Call it only
// inside a catch block.
std::string CaughtFailureText(const platform::HostPlatform& p);

// Runs `body`. A failure other than ToolError becomes the ToolError of an
// unusable input or an I/O error: "<context>: <text>".
template <typename Body>
decltype(auto) OrUnusable(const platform::HostPlatform& p, const std::string& context,
                          Body&& body) {
  try {
    return body();
  } catch (const ToolError&) {
    throw;
  } catch (...) {
    throw ToolError(kExitUnusable, context + ": " + CaughtFailureText(p));
  }
}

}  // namespace sfxtool
