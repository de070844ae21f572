// The folder's progress between the reader and the writing sink: when the
// window shows, how often it is updated, and that a cancel stops the
// writing at once with a failure that says it was a cancel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "folder/ExtractionProgress.h"

namespace {

using folder::Entry;
using folder::ExtractionProgress;

// Records what reaches the sink that would write the files.
struct Recorder final : folder::Sink {
  std::vector<std::string> calls;
  void Folder(std::size_t, const Entry& e) override { calls.push_back("folder " + e.name); }
  void BeginFile(std::size_t, const Entry& e) override { calls.push_back("begin " + e.name); }
  void Write(const std::uint8_t*, std::uint32_t n) override {
    calls.push_back("write " + std::to_string(n));
  }
  void EndFile(std::size_t, const Entry& e) override { calls.push_back("end " + e.name); }
};

// A window on a clock that each call of Now() moves on by `step` ms.
struct View final : folder::ProgressView {
  std::uint32_t clock;
  std::uint32_t step;
  int cancelAtUpdate = -1;  // the update whose answer is "cancel"
  std::vector<std::uint32_t> shownAt;
  std::vector<std::string> updates;  // "done/total name" at each update
  View(std::uint32_t start, std::uint32_t step) : clock(start), step(step) {}
  std::uint32_t Now() override { return clock += step; }
  void Show() override { shownAt.push_back(clock); }
  void Close() override {}
  bool Update(std::uint64_t done, std::uint64_t total, std::string_view name) override {
    updates.push_back(std::to_string(done) + "/" + std::to_string(total) + " " + std::string(name));
    return static_cast<int>(updates.size()) == cancelAtUpdate;
  }
};

Entry File(const std::string& name) {
  Entry e;
  e.name = name;
  return e;
}

// One folder, then a file of `pieces` pieces of 1000 bytes.
void Feed(ExtractionProgress& p, int pieces) {
  Entry dir = File("d");
  dir.kind = folder::EntryKind::kFolder;
  const Entry f = File("d/big.bin");
  const std::uint8_t byte = 0;
  p.Folder(0, dir);
  p.BeginFile(1, f);
  for (int i = 0; i < pieces; ++i) p.Write(&byte, 1000);
  p.EndFile(1, f);
}

TEST(FolderProgress, ShowsOnlyAfterTheDelayAndOnlyWhereSomeoneCanSeeIt) {
  struct Case {
    const char* what;
    bool seen;
    std::uint32_t start, step;
    int pieces;
    std::size_t shows;
  } cases[] = {
      // 1 + 1 + 100 + 1 steps of 9 ms: 927 ms, under the delay.
      {"a short extraction", true, 0, 9, 100, 0},
      {"a long one", true, 0, 10, 200, 1},
      {"a long one across the tick's wrap", true, 0xFFFFFF00u, 10, 200, 1},
      {"a long one that nobody can see", false, 0, 10, 200, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder r;
    View v(c.start, c.step);
    ExtractionProgress p(r, v, c.seen, 1000u * c.pieces);
    Feed(p, c.pieces);
    EXPECT_EQ(v.shownAt.size(), c.shows);
    EXPECT_EQ(p.Shown(), c.shows != 0);
    // The sink gets every call whatever the window does.
    EXPECT_EQ(r.calls.size(), 3u + c.pieces);
    if (!c.shows) {
      EXPECT_TRUE(v.updates.empty());
    }
  }
}

TEST(FolderProgress, UpdatesAtTheShowThenEveryPumpPeriod) {
  Recorder r;
  View v(0, 5);  // 5 ms a piece
  ExtractionProgress p(r, v, true, 400000);
  Feed(p, 400);
  ASSERT_EQ(v.shownAt, (std::vector<std::uint32_t>{1005}));  // 1000 ms after it was made
  // Shown at the 200th call (the folder and the file's start first): 198
  // pieces written; then every 6th call (30 ms), the file's end the last.
  ASSERT_GE(v.updates.size(), 2u);
  EXPECT_EQ(v.updates[0], "198000/400000 d/big.bin");
  EXPECT_EQ(v.updates[1], "204000/400000 d/big.bin");
  EXPECT_EQ(v.updates.size(), 1u + (400 - 198) / 6);
  EXPECT_EQ(v.updates.back(), "396000/400000 d/big.bin");
}

TEST(FolderProgress, ACancelStopsTheWritingAndSaysSo) {
  Recorder r;
  View v(0, 10);
  v.cancelAtUpdate = 2;
  ExtractionProgress p(r, v, true, 1000000);
  EXPECT_THROW(Feed(p, 1000), core::Exception);
  EXPECT_TRUE(p.Cancelled());
  // Shown after 98 pieces, updated again 3 pieces later, which cancels:
  // the piece written just before the cancel was heard is the last.
  EXPECT_EQ(v.updates.size(), 2u);
  EXPECT_EQ(r.calls.size(), 2u + 101u);
  EXPECT_EQ(r.calls.back(), "write 1000");

  // Any other failure from the sink is not a cancel.
  struct Failing final : folder::Sink {
    void Folder(std::size_t, const Entry&) override {}
    void BeginFile(std::size_t, const Entry&) override {}
    void Write(const std::uint8_t*, std::uint32_t) override {
      throw core::EInOutError(112, "disk full");
    }
    void EndFile(std::size_t, const Entry&) override {}
  } failing;
  View quiet(0, 10);
  ExtractionProgress q(failing, quiet, true, 1000);
  EXPECT_THROW(Feed(q, 1), core::EInOutError);
  EXPECT_FALSE(q.Cancelled());
}

}  // namespace
