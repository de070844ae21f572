// sfxtool judges an installer as the loader does: over the fuzz target's
// seeds and a fixed set of damages done to each, the loader's core on the
// fake and `sfxtool verify` on the same bytes never disagree. The tool may
// find more (damage in the blocks after the header, which only the setup
// program reads), never less.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>

#include "SfxToolHarness.h"
#include "core/SetupLdr.h"
#include "core/Struct.h"
#include "support/Fixtures.h"
#include "support/LoaderSeeds.h"
#include "tools/Examine.h"

namespace {

using namespace sfxtest;

// The loader accepts the installer when it extracts and checks the program
// and goes on to start it (whether the fake can start those bytes is not a
// judgement of the payload).
bool LoaderAccepts(const Bytes& installer) {
  fake::FakePlatform p;
  fixtures::Install(p, installer);
  core::LoaderMain(p);
  return p.CountCalls("CreateProcessW") == 1;
}

// The tool's verdict; `beyondLoader`: the fault lies only in what the loader
// never reads (the installer is sound to it with the block walk left out).
struct Verdict {
  bool sound;
  bool beyondLoader;
  std::string message;
};

Verdict ToolVerdict(const TempDir& dir, const Bytes& installer) {
  const std::string path = dir / "inst.exe";
  WriteBytes(path, installer);
  const Result r = Tool({"verify", path});
  Verdict v{r.code == 0, false, r.err};
  if (!v.sound) {
    sfxtool::ToolPlatform p;
    sfxtool::Console quiet{[](std::string_view) {}, [](std::string_view) {}, false};
    sfxtool::ExamineOptions o;
    o.walkChain = false;
    o.inflateProgram = true;
    v.beyondLoader = !sfxtool::Examine(p, path, o, quiet).fault;
  }
  return v;
}

// Damages of the kinds the end-to-end mutations draw, written out: each
// table field set to boundary values, bit flips across the file, the end
// cut, bytes appended.
std::vector<std::pair<std::string, Bytes>> Damaged(const Bytes& sound) {
  std::vector<std::pair<std::string, Bytes>> out;
  const auto length = static_cast<std::int64_t>(sound.size());
  if (length >= 40) {
    const char* fields[] = {"TotalLength",  "ProgramOffset",   "ProgramPackedSize",  "ProgramSize",
                            "ProgramAdler", "SetupDataOffset", "SecondaryDataOffset"};
    for (int f = 0; f < 7; ++f) {
      const std::size_t at = sound.size() - 40 + 12 + 4 * static_cast<std::size_t>(f);
      const auto old = static_cast<std::int64_t>(core::ReadLE32Signed(sound.data() + at));
      for (std::int64_t value : {std::int64_t{0}, std::int64_t{1}, std::int64_t{-1},
                                 std::int64_t{INT_MAX}, std::int64_t{INT_MIN}, length, length - 40,
                                 length + 1, length - 1, old - 1, old + 1, old + 1000}) {
        Bytes b = sound;
        core::WriteLE32(b.data() + at, static_cast<std::uint32_t>(value));
        out.emplace_back(std::string(fields[f]) + "=" + std::to_string(value), b);
      }
    }
  }
  for (std::size_t i = 0; i < sound.size(); i += 3) {
    Bytes b = sound;
    b[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
    out.emplace_back("bit flip at " + std::to_string(i), b);
  }
  for (std::size_t cut : {1, 39, 40, 41}) {
    if (cut >= sound.size()) continue;
    out.emplace_back("cut " + std::to_string(cut), Bytes(sound.begin(), sound.end() - cut));
  }
  for (std::size_t extra : {1, 7, 40}) {
    Bytes b = sound;
    b.insert(b.end(), extra, 0x5A);
    out.emplace_back("appended " + std::to_string(extra), b);
  }
  return out;
}

TEST(ToolAgreesWithLoader, OverTheFuzzSeedsAndTheirDamages) {
  TempDir dir;
  int compared = 0, accepted = 0, beyond = 0;
  std::vector<std::string> disagreements;
  const auto seeds = fixtures::LoaderSeedInstallers();
  for (std::size_t s = 0; s < seeds.size(); ++s) {
    const Bytes& seed = seeds[s].second;
    auto cases = Damaged(seed);
    cases.emplace(cases.begin(), "as written", seed);
    for (const auto& [what, installer] : cases) {
      ++compared;
      const bool loader = LoaderAccepts(installer);
      const Verdict tool = ToolVerdict(dir, installer);
      accepted += loader;
      if (loader && !tool.sound && tool.beyondLoader) {
        ++beyond;
        continue;
      }
      if (loader != tool.sound)
        disagreements.push_back("seed " + std::to_string(s + 1) + ", " + what + ": loader " +
                                (loader ? "runs it" : "refuses it") +
                                ", tool: " + (tool.sound ? "sound" : tool.message));
    }
  }
  std::printf(
      "[ AGREEMENT] %d installers compared: the loader runs %d; the tool also finds "
      "damage only the setup program reads in %d; %zu disagreements\n",
      compared, accepted, beyond, disagreements.size());
  for (std::size_t i = 0; i < disagreements.size() && i < 40; ++i)
    ADD_FAILURE() << disagreements[i];
  EXPECT_TRUE(disagreements.empty());
}

}  // namespace
