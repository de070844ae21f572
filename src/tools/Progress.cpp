/*
 * Sends the tool's output to stdout and stderr, and draws a progress line on stderr that erases
 * itself. StandardConsole flushes after every write so results and the progress line appear in
 * order, and it marks the console as a terminal only when stderr is one. Progress checks that flag
 * and keeps a reference to the Console, which must outlive it.
 */
#include "Progress.h"

#include <algorithm>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define SFX_ISATTY _isatty
#define SFX_FILENO _fileno
#else
#include <unistd.h>
#define SFX_ISATTY isatty
#define SFX_FILENO fileno
#endif

namespace sfxtool {

Console StandardConsole() {
  Console c;
  c.out = [](std::string_view s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
  };
  c.err = [](std::string_view s) {
    std::fwrite(s.data(), 1, s.size(), stderr);
    std::fflush(stderr);
  };
  c.terminal = SFX_ISATTY(SFX_FILENO(stderr)) != 0;
  return c;
}

Progress::Progress(const Console& console, std::string label, std::chrono::milliseconds showAfter)
    : console_(console),
      label_(std::move(label)),
      showAfter_(showAfter),
      start_(Clock::now()),
      lastDraw_(start_) {}

Progress::~Progress() {
  // Width 0 means nothing was ever drawn, so there is nothing to wipe.
  if (shownWidth_ == 0) return;
  // Spaces rather than an escape sequence: every console understands them.
  console_.err("\r" + std::string(shownWidth_, ' ') + "\r");
}

void Progress::Update(std::uint64_t done, std::uint64_t total) {
  if (!console_.terminal || !console_.err) return;
  const auto now = Clock::now();
  if (now - start_ < showAfter_) return;
  // A zero total counts as complete; otherwise, for example, 3000000 done of 8000000 gives
  // 300000000 / 8000000 = 37 percent, truncated.
  const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
  if (percent == lastPercent_ && now - lastDraw_ < std::chrono::milliseconds(200)) return;
  lastPercent_ = percent;
  lastDraw_ = now;
  char figures[64];
  std::snprintf(figures, sizeof figures, " %3d%% (%.1f of %.1f MB)", percent,
                static_cast<double>(done) / 1e6, static_cast<double>(total) / 1e6);
  std::string line = label_ + figures;
  const std::size_t width = line.size();
  // A carriage return only moves the cursor back, so spaces up to the widest line drawn so far
  // cover the tail of a longer earlier line.
  if (width < shownWidth_) line.append(shownWidth_ - width, ' ');
  shownWidth_ = std::max(shownWidth_, width);
  console_.err("\r" + line);
}

}  // namespace sfxtool
