// Where the tool writes, and the progress line for long work.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace sfxtool {

struct Console {
  std::function<void(std::string_view)> out;  // results: stdout
  std::function<void(std::string_view)> err;  // errors, warnings, progress: stderr
  bool terminal = false;                      // stderr is a terminal: progress is shown
};

// The process's own stdout and stderr.
Console StandardConsole();

// One line on the terminal, redrawn in place, for work that takes more than
// a moment: nothing shows before half a second has passed, and nothing at
// all when the console is not a terminal. The line is wiped when the work
// ends, either way.
class Progress {
 public:
  Progress(const Console& console, std::string label,
           std::chrono::milliseconds showAfter = std::chrono::milliseconds(500));
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Update(std::uint64_t done, std::uint64_t total);

 private:
  using Clock = std::chrono::steady_clock;
  const Console& console_;
  std::string label_;
  std::chrono::milliseconds showAfter_;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
  std::size_t shownWidth_ = 0;
  int lastPercent_ = -1;
};

}  // namespace sfxtool
