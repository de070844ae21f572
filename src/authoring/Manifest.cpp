/*
 * Finds the quoted value of the level attribute inside the first requestedExecutionLevel element
 * of a manifest string, then reads it or splices a new value in its place. Both public functions
 * share one span search, so they agree on which attribute counts.
 */
#include "Manifest.h"

#include <utility>

namespace authoring {

namespace {

// Where the value of requestedExecutionLevel's level attribute lies.
std::optional<std::pair<std::size_t, std::size_t>> LevelSpan(const std::string& m) {
  const auto element = m.find("<requestedExecutionLevel");
  if (element == std::string::npos) return std::nullopt;
  const auto close = m.find('>', element);
  if (close == std::string::npos) return std::nullopt;
  // Each "level" before the element's closing '>' counts only when whitespace precedes it, so a
  // longer name merely ending in "level" is skipped; then spaces, '=', spaces and a quote must
  // follow.
  for (std::size_t at = m.find("level", element); at < close; at = m.find("level", at + 1)) {
    if (m[at - 1] != ' ' && m[at - 1] != '\t' && m[at - 1] != '\n' && m[at - 1] != '\r') continue;
    std::size_t p = at + 5;
    while (p < close && m[p] == ' ') ++p;
    if (p >= close || m[p] != '=') continue;
    ++p;
    while (p < close && m[p] == ' ') ++p;
    if (p >= close || (m[p] != '"' && m[p] != '\'')) continue;
    // The value ends at the next quote of the same kind; when that lies past '>', the search gives
    // up instead of trying later occurrences.
    const auto end = m.find(m[p], p + 1);
    if (end == std::string::npos || end > close) return std::nullopt;
    return std::make_pair(p + 1, end);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ExecutionLevelOf(const std::string& manifest) {
  const auto span = LevelSpan(manifest);
  if (!span) return std::nullopt;
  return manifest.substr(span->first, span->second - span->first);
}

std::string SetExecutionLevel(const std::string& manifest, const std::string& level) {
  const auto span = LevelSpan(manifest);
  if (!span) throw FormatError("its manifest has no requestedExecutionLevel to set");
  // The quotes stay: level="asInvoker" set to requireAdministrator becomes
  // level="requireAdministrator".
  return manifest.substr(0, span->first) + level + manifest.substr(span->second);
}

}  // namespace authoring
