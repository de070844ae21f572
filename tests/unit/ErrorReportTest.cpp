// Failure kinds, texts, the formatter and the error box.
#include <gtest/gtest.h>

#include <climits>

#include "core/ErrorReport.h"
#include "core/Exceptions.h"
#include "core/FormatText.h"
#include "support/AllocFaults.h"
#include "support/FakePlatform.h"

using namespace core;

// Checks the error-reporting layer against a fake platform that records the calls made to it and
// the message boxes shown: ShowErrorBox, SystemErrorText, FailWithSystemError, the FormatText
// substitution and its length limit, IoErrorText with IoFailure, the out-of-memory path, the zlib
// exception kinds and the last-resort box. Each case builds a fresh FakePlatform, so boxes and
// calls recorded by one case are not seen by the next. The cases pin the exact texts shown,
// including where a final period is added or left off and how system texts are trimmed before
// being joined into a message.
TEST(ShowErrorBox, AddsAPeriodOnlyAfterBytesAbovePeriod) {
  struct Case {
    // A period follows only a last byte greater than '.' compared as unsigned: '/', ':', '9', '?'
    // and 0xE9 get one, while '.', '!', '-', ')', a space or a line break do not, and an empty
    // message stays empty.
    std::string message, shown;
  } cases[] = {
      {"", ""},
      {"Out of memory", "Out of memory."},
      {"Fin.", "Fin."},
      {"Quoi?", "Quoi?."},
      {"(x)", "(x)"},
      {"Non!", "Non!"},
      {"a-", "a-"},
      {"a/", "a/."},
      {"a:", "a:."},
      {"caf\xE9", "caf\xE9."},
      {"line\r\n", "line\r\n"},
      {"space ", "space "},
      {"9", "9."},
  };
  for (const auto& c : cases) {
    fake::FakePlatform p;
    ShowErrorBox(p, c.message);
    // Each call shows exactly one box.
    ASSERT_EQ(p.boxes.size(), 1u);
    EXPECT_EQ(p.boxes[0].text, c.shown) << c.message;
    // The caption and the style are the same for every message, whatever its text.
    EXPECT_EQ(p.boxes[0].caption, "Erreur");
    EXPECT_EQ(p.boxes[0].style, 0x10u);
  }
}

TEST(SystemErrorText, TrimsBlanksControlBytesAndPeriodsAtTheEnd) {
  struct Case {
    // From the end, any run of spaces, tabs, control bytes and periods is dropped: "Mixed .
    // .\t\r\n. " keeps only "Mixed", "..." becomes empty, while leading blanks, inner periods and
    // a final '!' are kept.
    std::string system, trimmed;
  } cases[] = {
      {"Access is denied.\r\n", "Access is denied"},
      {"Mixed . .\t\r\n. ", "Mixed"},
      {"Ends with bang!\r\n", "Ends with bang!"},
      {"...", ""},
      {"  inner . text  ", "  inner . text"},
      {"%1 is not a valid Win32 application.\r\n", "%1 is not a valid Win32 application"},
  };
  for (const auto& c : cases) {
    fake::FakePlatform p;
    // The fake answers a lookup of code 77 with this text.
    p.systemTexts[77] = c.system;
    EXPECT_EQ(SystemErrorText(p, 77), c.trimmed) << c.system;
  }
  fake::FakePlatform p;
  // An unknown code gives an empty string rather than an exception.
  EXPECT_EQ(SystemErrorText(p, 999), "");  // lookup fails
  // Insert marks are left alone: the lookup is asked to ignore them.
  ASSERT_FALSE(p.calls.empty());
  EXPECT_EQ(p.calls.back().args, "3200,999,0,256");
}

TEST(FailWithSystemError, ReadsTheCodeFirstAndLaysOutTheMessage) {
  fake::FakePlatform p;
  // The first DeleteFileA fails with code 5, leaving 5 as the last error for the call below.
  p.FailNth("DeleteFileA", 1, 5);
  p.DeleteFileA("x");
  // With the calls cleared, the first call recorded afterwards is FailWithSystemError's own.
  p.calls.clear();
  try {
    FailWithSystemError(p, "Impossible");
    FAIL();
  } catch (const Exception& e) {
    // The layout is the message, a period, a blank line, "Erreur <code>: " and the trimmed system
    // text.
    EXPECT_EQ(e.Message(), "Impossible.\r\n\r\nErreur 5: Access is denied");
  }
  ASSERT_FALSE(p.calls.empty());
  // The code is read before any other platform call that could overwrite the last error.
  EXPECT_EQ(p.calls.front().name, "GetLastError");
}

TEST(FailWithSystemError, FailedLookupAndCodesAboveSigned32Bit) {
  fake::FakePlatform p;
  // 0xE0000001 does not fit a signed 32-bit int; read as signed, the same bits are 3758096385 -
  // 4294967296 = -536870911.
  p.FailNth("DeleteFileA", 1, 0xE0000001u);
  p.DeleteFileA("x");
  try {
    FailWithSystemError(p, "M");
    FAIL();
  } catch (const Exception& e) {
    // No system text exists for this code, so the message ends right after ": ".
    EXPECT_EQ(e.Message(), "M.\r\n\r\nErreur -536870911: ");
    // The box adds nothing after ": ".
    fake::FakePlatform q;
    // The last byte is a space, below '.', so ShowErrorBox appends no period.
    ShowErrorBox(q, e.Message());
    EXPECT_EQ(q.boxes[0].text, e.Message());
  }
}

TEST(FormatText, SubstitutesTextsAndNumbers) {
  // Arguments are taken in order; the empty text adds nothing, so the result ends in the space
  // that preceded its %s.
  EXPECT_EQ(FormatText("/SL %s %d %d %s",
                       {std::string_view("\"a b\""), 1062397, -5, std::string_view("")}),
            "/SL \"a b\" 1062397 -5 ");
  // INT_MIN is written in full, with no overflow on negation.
  EXPECT_EQ(FormatText("%d", {INT_MIN}), "-2147483648");
  EXPECT_EQ(FormatText("%d|%d", {0, INT_MAX}), "0|2147483647");
  const char title[] = "Abc\0hidden";
  // ZeroTerminated stops at the first zero byte, so "hidden" is not copied even though the array
  // holds it.
  EXPECT_EQ(FormatText("[%s]", {FormatArg::ZeroTerminated(title)}), "[Abc]");
  // A '%' with nothing after it is copied as is, and an empty argument list is accepted.
  EXPECT_EQ(FormatText("100%", {}), "100%");
}

TEST(FormatText, ProducesExactly4096AndRefuses4097) {
  // The brackets add two bytes, so 4094 'x' give exactly 4096.
  const std::string fill(4096 - 2, 'x');
  EXPECT_EQ(FormatText("<%s>", {fill}).size(), 4096u);
  // 4095 'x' plus the two brackets make 4097, one over the limit, which throws EConvertError.
  const std::string over(4096 - 1, 'x');
  try {
    FormatText("<%s>", {over});
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Format result longer than 4096 characters");
  }
}

TEST(IoErrorText, TextsByCode) {
  // Listed codes have fixed texts; any other code, including 0 and negatives, becomes "I/O error
  // <code>".
  struct Case {
    int code;
    const char* text;
  } cases[] = {{2, "File not found"},
               {3, "Invalid filename"},
               {4, "Too many open files"},
               {5, "File access denied"},
               {100, "Read beyond end of file"},
               {101, "Disk full"},
               {106, "Invalid numeric input"},
               {32, "I/O error 32"},
               {-7, "I/O error -7"},
               {0, "I/O error 0"}};
  for (const auto& c : cases) {
    EXPECT_EQ(IoErrorText(c.code), c.text);
    // IoFailure carries the same text and keeps the code it was built with.
    EXPECT_EQ(IoFailure(c.code).Message(), c.text);
    EXPECT_EQ(IoFailure(c.code).IoCode(), c.code);
  }
}

TEST(OutOfMemory, RaisingAndReadingItNeedsNoAllocation) {
  // Called while memory is still available, so that raising later needs no allocation.
  PrepareOutOfMemory();
  allocfaults::Scope noMemory(1);  // the very next allocation fails
  try {
    RaiseOutOfMemory();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Out of memory");
    EXPECT_STREQ(e.KindName(), "EOutOfMemory");
  }
  // Nothing allocated while raising, catching or reading the exception, so the armed failure never
  // fired.
  EXPECT_FALSE(allocfaults::Fired());
}

TEST(ZlibErrors, TextsAndKinds) {
  EXPECT_EQ(EZlibDataError().Message(), "zlib: Compressed data is corrupted");
  EXPECT_EQ(ZlibInternalFailure(-5).Message(), "zlib: Internal error. Code -5");
  // Siblings: a data-error handler does not catch an internal error.
  try {
    try {
      // The outer handler for EZlibError catches it, so both zlib kinds share that base.
      throw ZlibInternalFailure(2);
    } catch (const EZlibDataError&) {
      FAIL();
    }
  } catch (const EZlibError& e) {
    EXPECT_EQ(e.Message(), "zlib: Internal error. Code 2");
  }
}

TEST(LastResortBox, CaptionAndKind) {
  fake::FakePlatform p;
  // The box text joins the kind name and the message with ": ".
  ShowLastResortBox(p, "EOutOfMemory", "Out of memory");
  ASSERT_EQ(p.boxes.size(), 1u);
  EXPECT_EQ(p.boxes[0].caption, "Application Error");
  EXPECT_EQ(p.boxes[0].text, "EOutOfMemory: Out of memory");
}
