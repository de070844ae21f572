/*
 * Forwards each sink call to the inner sink first, then calls Step, which shows the view once the
 * delay has passed and afterwards updates it at most every kProgressPumpMs. A cancel reported by
 * Update sets the flag and raises a failure.
 */
#include "ExtractionProgress.h"

#include "core/Exceptions.h"
#include "core/Scope.h"

namespace folder {
inline namespace LOADER_CORE_FLOW {

ExtractionProgress::ExtractionProgress(Sink& inner, ProgressView& view, bool seen,
                                       std::uint64_t total)
    : inner_(inner), view_(view), seen_(seen), total_(total) {
  if (seen_) start_ = view_.Now();
}

void ExtractionProgress::Folder(std::size_t index, const Entry& entry) {
  inner_.Folder(index, entry);
  Step();
}

void ExtractionProgress::BeginFile(std::size_t index, const Entry& entry) {
  inner_.BeginFile(index, entry);
  // Kept for later Step calls, so every update names this file until the next BeginFile.
  name_ = &entry.name;
  Step();
}

void ExtractionProgress::Write(const std::uint8_t* data, std::uint32_t size) {
  inner_.Write(data, size);
  done_ += size;
  Step();
}

void ExtractionProgress::EndFile(std::size_t index, const Entry& entry) {
  inner_.EndFile(index, entry);
  Step();
}

void ExtractionProgress::Step() {
  if (!seen_) return;
  const std::uint32_t now = view_.Now();
  if (!shown_) {
    // Unsigned differences stay right across the tick's wrap.
    if (now - start_ < kProgressDelayMs) return;
    view_.Show();
    shown_ = true;
  } else if (now - lastUpdate_ < kProgressPumpMs) {
    return;
  }
  lastUpdate_ = now;
  // Update returns true when a cancel was asked for; only then do the next lines run.
  if (!view_.Update(done_, total_, name_ ? std::string_view(*name_) : std::string_view())) return;
  cancelled_ = true;
  core::Raise(core::Exception("cancelled"));
}

}  // namespace LOADER_CORE_FLOW
}  // namespace folder
