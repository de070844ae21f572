// sfxtool's text: Windows-1252 to and from UTF-8, JSON output, the progress
// line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

#include "tools/Cp1252.h"
#include "tools/Json.h"
#include "tools/Printable.h"
#include "tools/Progress.h"

namespace {

using namespace sfxtool;

TEST(Cp1252, MapsEveryByteAndBack) {
  EXPECT_EQ(Cp1252ToUtf8("Caf\xE9"), "Caf\xC3\xA9");
  EXPECT_EQ(Cp1252ToUtf8("\x80"), "\xE2\x82\xAC");          // euro sign
  EXPECT_EQ(Cp1252ToUtf8("\x9F"), "\xC5\xB8");              // Y with diaeresis
  EXPECT_EQ(Cp1252ToUtf8("\x81\x8D"), "\xC2\x81\xC2\x8D");  // undefined: C1 controls
  EXPECT_EQ(Cp1252ToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));

  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const auto back = Utf8ToCp1252(Cp1252ToUtf8(all));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, all);
}

TEST(Cp1252, RefusesWhatItCannotHold) {
  const char* bad[] = {
      "\xE6\x97\xA5",      // a character outside Windows-1252
      "\xC3",              // cut short
      "\xC3\x28",          // broken sequence
      "\xC0\xAF",          // overlong
      "\xE0\x80\xAF",      // overlong
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xFF",
  };
  for (const char* text : bad) {
    std::string why;
    EXPECT_FALSE(Utf8ToCp1252(text, &why)) << text;
    EXPECT_FALSE(why.empty());
  }
}

TEST(Cp1252, DisplayEscapesControlsAndBackslashes) {
  EXPECT_EQ(Cp1252ToDisplay("a\\b\x01\x7F\x81\x1B[2J\xE9"),
            "a\\\\b\\x01\\x7F\\x81\\x1B[2J\xC3\xA9");
}

TEST(Json, WritesWhatAParserReadsBack) {
  JsonWriter j;
  j.BeginObject();
  j.Key("text").String("quote \" backslash \\ newline \n tab \t nul " + std::string(1, '\0') +
                       " bell \x07 del \x7F \xC3\xA9");
  j.Key("numbers").BeginArray().Number(-2147483648LL).Number(4294967295LL).EndArray();
  j.Key("empty").BeginObject().EndObject();
  j.Key("none").BeginArray().EndArray();
  j.Key("flags").BeginArray().Bool(true).Bool(false).Null().EndArray();
  j.EndObject();
  const auto parsed = nlohmann::json::parse(j.Text());
  EXPECT_EQ(parsed["text"], "quote \" backslash \\ newline \n tab \t nul " + std::string(1, '\0') +
                                " bell \x07 del \x7F \xC3\xA9");
  EXPECT_EQ(parsed["numbers"][0], -2147483648LL);
  EXPECT_EQ(parsed["numbers"][1], 4294967295LL);
  EXPECT_TRUE(parsed["empty"].is_object() && parsed["empty"].empty());
  EXPECT_TRUE(parsed["none"].is_array() && parsed["none"].empty());
  EXPECT_TRUE(parsed["flags"][2].is_null());
}

TEST(Printable, Utf8ToDisplayKeepsTextAndEscapesTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"asInvoker \xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "asInvoker \xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\\x41", "a\\\\x41"},                             // no escape can be forged
      {"\x1B[2J\x1B]0;t\x07", "\\x1B[2J\\x1B]0;t\\x07"},  // C0
      {std::string("\0\x7F", 2), "\\x00\\x7F"},
      {"\xC2\x9B"
       "1m",
       "\\xC2\\x9B1m"},  // C1, as its bytes
      {"\xE2\x80\xAE"
       "gpj.exe",
       "\\xE2\\x80\\xAEgpj.exe"},                    // right-to-left override
      {"\xE2\x80\xA8", "\\xE2\\x80\\xA8"},           // line separator
      {"as\xFFIn", "as\\xFFIn"},                     // no UTF-8 at all
      {"\xC3", "\\xC3"},                             // cut short
      {"\xC3(", "\\xC3("},                           // broken
      {"\xC0\xAF", "\\xC0\\xAF"},                    // overlong
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},           // surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
  };
  for (const auto& [bytes, shown] : cases) EXPECT_EQ(Utf8ToDisplay(bytes), shown);
}

// The writer's own guard: whatever a string holds, the document is valid
// UTF-8 with no control character in it; characters come back as they were,
// and a byte that is no UTF-8 as the text \xNN.
TEST(Json, EscapesEveryControlAndWritesBytesThatAreNoUtf8AsText) {
  JsonWriter j;
  j.BeginArray().String("c1 \xC2\x9B rlo \xE2\x80\xAE ff \xFF cut \xE2\x82").EndArray();
  const std::string doc = j.Text();
  for (const char* raw : {"\xC2\x9B", "\xE2\x80\xAE", "\xFF"})
    EXPECT_EQ(doc.find(raw), std::string::npos) << doc;
  EXPECT_EQ(nlohmann::json::parse(doc)[0], "c1 \xC2\x9B rlo \xE2\x80\xAE ff \\xFF cut \\xE2\\x82");
}

TEST(Progress, DrawsOnATerminalOnlyAndWipesItsLine) {
  std::string err;
  Console console;
  console.err = [&](std::string_view s) { err += s; };

  console.terminal = false;
  {
    Progress p(console, "packing", std::chrono::milliseconds(0));
    p.Update(50, 100);
  }
  EXPECT_EQ(err, "");

  console.terminal = true;
  {
    Progress p(console, "packing", std::chrono::milliseconds(0));
    p.Update(50, 100);
    EXPECT_EQ(err.rfind("\rpacking  50%", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), std::string::npos);
  }
  // The same width of spaces, between carriage returns.
  const std::size_t drawn = err.find('\r', 1);
  ASSERT_NE(drawn, std::string::npos);
  EXPECT_EQ(err.substr(drawn), "\r" + std::string(drawn - 1, ' ') + "\r");

  // Work that ends within the first moment shows nothing.
  err.clear();
  {
    Progress p(console, "packing");
    p.Update(100, 100);
  }
  EXPECT_EQ(err, "");
}

}  // namespace
