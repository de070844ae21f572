// The setup header and the start-up question.
#include <gtest/gtest.h>

#include "core/ErrorReport.h"
#include "core/SetupLdr.h"
#include "support/Fixtures.h"

namespace {

using fake::FakePlatform;

// The command line is the installer path, then the tail after one space if one is given.
FakePlatform Prepared(const authoring::InstallerSpec& spec, const std::string& tail = "") {
  FakePlatform p;
  fixtures::Install(p, authoring::BuildInstaller(spec));
  p.commandLine = "C:\\Setup\\inst.exe" + (tail.empty() ? "" : " " + tail);
  return p;
}

// Keeps only the boxes captioned "Setup", the start-up question; error boxes carry other captions.
std::vector<fake::Box> Questions(const FakePlatform& p) {
  std::vector<fake::Box> out;
  for (const auto& b : p.boxes)
    if (b.caption == "Setup") out.push_back(b);
  return out;
}

// Setting noPrompt in the spec skips the question whatever the tail says. Otherwise only a whole
// /SP- argument skips it, in any case and with quotes around or inside it. -SP-, /SP-x and x/SP-
// still ask.
TEST(StartupPrompt, WhoDecidesWhetherToAsk) {
  struct Case {
    bool noPrompt;
    const char* tail;
    bool asked;
  } cases[] = {
      {true, "", false},          {true, "/SP", false},       {false, "", true},
      {false, "/SP-", false},     {false, "/sp-", false},     {false, "x /Sp- y", false},
      {false, "\"/SP-\"", false}, {false, "/\"SP-\"", false}, {false, "\"\" /SP-", false},
      {false, "/SP", true},       {false, "-SP-", true},      {false, "/SP-x", true},
      {false, "x/SP-", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.noPrompt << " " << c.tail);
    FakePlatform p = Prepared(fixtures::SoundSpec(3000, "Produit", c.noPrompt), c.tail);
    EXPECT_EQ(core::LoaderMain(p), 0);
    EXPECT_EQ(Questions(p).size(), c.asked ? 1u : 0u);
    EXPECT_EQ(p.started.size(), 1u);  // the default answer is Yes
  }
}

// An embedded NUL ends the title, so only "Avant" appears. Byte 0xE9 passes through unchanged, and
// an empty title leaves the gap empty.
TEST(StartupPrompt, QuestionTextCaptionAndStyle) {
  struct Case {
    std::string title, text;
  } cases[] = {
      {"Mon Produit 1.0", "Vous allez installer Mon Produit 1.0. Souhaitez-vous continuer?"},
      {"", "Vous allez installer . Souhaitez-vous continuer?"},
      {std::string("Avant\0apr\xE8s", 11), "Vous allez installer Avant. Souhaitez-vous continuer?"},
      {"Caf\xE9", "Vous allez installer Caf\xE9. Souhaitez-vous continuer?"},
  };
  for (const auto& c : cases) {
    FakePlatform p = Prepared(fixtures::SoundSpec(3000, c.title, false));
    core::LoaderMain(p);
    auto q = Questions(p);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].text, c.text);
    EXPECT_EQ(q[0].style, 0x24u);
  }
}

// The fixed text around the title is 48 characters, so a 4048-character title gives exactly 4096.
// At 4049, the loader shows the length error instead of the question, closes every handle and
// starts nothing.
TEST(StartupPrompt, TitleLengthBound) {
  FakePlatform fits = Prepared(fixtures::SoundSpec(3000, std::string(4048, 'T'), false));
  core::LoaderMain(fits);
  ASSERT_EQ(Questions(fits).size(), 1u);
  EXPECT_EQ(Questions(fits)[0].text.size(), 4096u);

  FakePlatform over = Prepared(fixtures::SoundSpec(3000, std::string(4049, 'T'), false));
  core::LoaderMain(over);
  ASSERT_EQ(over.boxes.size(), 1u);
  EXPECT_EQ(over.boxes[0].text, "Format result longer than 4096 characters.");
  EXPECT_EQ(over.OpenHandleCount(), 0u);
  EXPECT_TRUE(over.started.empty());
}

// Every answer but Yes declines: No, 0, Cancel and OK alike. Nothing more is shown, no folder is
// created and no file is added.
TEST(StartupPrompt, OnlyYesConsents) {
  for (int answer : {platform::kIdNo, 0, 2 /* IDCANCEL */, 1 /* IDOK */}) {
    FakePlatform p = Prepared(fixtures::SoundSpec(3000, "P", false));
    p.boxAnswers = {answer};
    EXPECT_EQ(core::LoaderMain(p), core::kExitDeclined);
    EXPECT_EQ(p.boxes.size(), 1u) << answer;  // the question, nothing after it
    EXPECT_EQ(p.CountCalls("CreateDirectoryA"), 0) << answer;
    EXPECT_TRUE(p.started.empty());
    EXPECT_EQ(p.OpenHandleCount(), 0u);
    EXPECT_EQ(p.files.size(), 1u);  // only the installer
  }
}

// Checksum and stream damage show the damaged-files text. A stream cut short and a read past the
// end show their own messages.
TEST(StartupPrompt, HeaderBlockFailures) {
  using Spec = authoring::InstallerSpec;
  struct Case {
    const char* name;
    std::function<void(Spec&)> bend;
    std::string text;
  };
  const std::string damaged = core::kDamagedFilesText;
  const Case cases[] = {
      {"header checksum", [](Spec& s) { s.blocks[0].headerAdler = 12345; }, damaged},
      {"data checksum", [](Spec& s) { s.blocks[0].dataAdler = 1; }, damaged},
      {"corrupt stream",
       [](Spec& s) {
         auto stream = authoring::ZlibCompress(s.blocks[0].data);
         stream[stream.size() / 2] ^= 0xFF;
         s.blocks[0].stream = stream;
       },
       damaged},
      {"stream cut by its packed size",
       [](Spec& s) {
         auto stream = authoring::ZlibCompress(s.blocks[0].data);
         // Cutting 3 bytes from the packed size ends the stream early, which gives zlib's code -5.
         s.blocks[0].packedSize = static_cast<std::int32_t>(stream.size()) - 3;
       },
       "zlib: Internal error. Code -5."},
      {"block past the end of the file",
       [](Spec& s) {
         // A single stored block claims 100000 bytes, more than the file holds.
         s.blocks.resize(1);
         s.blocks[0].deflate = false;
         s.blocks[0].unpackedSize = 100000;
       },
       "Read beyond end of file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Spec spec = fixtures::SoundSpec(3000, "P", false);
    c.bend(spec);
    FakePlatform p = Prepared(spec);
    EXPECT_EQ(core::LoaderMain(p), core::kExitFailed);
    ASSERT_EQ(p.boxes.size(), 1u);
    EXPECT_EQ(p.boxes[0].text, c.text);
    EXPECT_EQ(p.OpenHandleCount(), 0u);
  }
}

// The spec asks for noPrompt, and the 60 bytes are all 0xFF, yet the question is still asked: a
// fixed part this short does not set the option.
TEST(StartupPrompt, ShortFixedPartLeavesTheOptionClear) {
  auto spec = fixtures::SoundSpec(3000, "Court", true);
  spec.blocks[0].data =
      authoring::EncodeEntryRecord({"Court", "", "", "", "", ""}, authoring::Bytes(60, 0xFF));
  FakePlatform p = Prepared(spec);
  core::LoaderMain(p);
  EXPECT_EQ(Questions(p).size(), 1u);
}

}  // namespace
