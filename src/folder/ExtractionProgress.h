// The progress of an extraction, between the folder reader and the sink
// that writes the files: when its window shows, how often it is heard, and
// what a cancel does. The window itself is the view's (Win32 in
// SetupFolder.exe, scripted in the tests).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/FailureFlow.h"
#include "folder/FolderReader.h"

namespace folder {

// An extraction shorter than this shows no window.
constexpr std::uint32_t kProgressDelayMs = 1000;
// While the window is up, its messages are handled at least this often
// (each piece of work is at most one 64 KiB piece written).
constexpr std::uint32_t kProgressPumpMs = 30;

// The window, the same whatever the failure flow of the code around it.
class ProgressView {
 public:
  // A millisecond tick that may wrap (GetTickCount).
  virtual std::uint32_t Now() = 0;
  // Creates and shows the window; a window that cannot be made is none.
  virtual void Show() = 0;
  // Shows how far (`done` of `total` bytes, the file being written, empty
  // before the first), handles the window's waiting messages, and says
  // whether someone asked to cancel.
  virtual bool Update(std::uint64_t done, std::uint64_t total, std::string_view name) = 0;
  // Takes the window down, if one was made; the extraction has ended.
  virtual void Close() = 0;

 protected:
  ~ProgressView() = default;
};

inline namespace LOADER_CORE_FLOW {

// Passes every call on to `inner` and, where someone can see a window
// (`seen`), shows one once kProgressDelayMs have passed since it was made,
// then keeps it up to date. A cancel raises a failure right after the call
// that heard it, so nothing more is written, and the failure's cleanups
// remove what was; Cancelled() then tells it from any other failure.
class ExtractionProgress final : public Sink {
 public:
  ExtractionProgress(Sink& inner, ProgressView& view, bool seen, std::uint64_t total);

  void Folder(std::size_t index, const Entry& entry) override;
  void BeginFile(std::size_t index, const Entry& entry) override;
  void Write(const std::uint8_t* data, std::uint32_t size) override;
  void EndFile(std::size_t index, const Entry& entry) override;

  bool Shown() const { return shown_; }
  bool Cancelled() const { return cancelled_; }

 private:
  void Step();

  Sink& inner_;
  ProgressView& view_;
  const bool seen_;
  const std::uint64_t total_;
  std::uint64_t done_ = 0;
  const std::string* name_ = nullptr;
  std::uint32_t start_ = 0;
  std::uint32_t lastUpdate_ = 0;
  bool shown_ = false;
  bool cancelled_ = false;
};

}  // namespace LOADER_CORE_FLOW
}  // namespace folder
