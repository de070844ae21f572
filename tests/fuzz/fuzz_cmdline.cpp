// The command-line and path rules on arbitrary text.
//
// Input: a control byte, then the text (up to its first zero byte, as the
// platform hands text over).
//   bit 0: the text is the value of TMP (else of TEMP, with TMP unset)
//   bit 1: the text also names an existing folder
//   bit 2: the command line is the input as UTF-16LE units (up to the first
//          zero unit; surrogates in any order), else the text's bytes as
//          the characters U+0001 to U+00FF
//
// Invariants: the tail, the parameters, the switch test, the quoting and the
// backslash rules agree with a plain reading of the rules; every walk over
// the text ends; the hand-over line is built whole, the tail as given, or
// refused with EConvertError past 4096 UTF-16 units after the program's
// path; the temporary folder is empty or a path of at most 260 characters
// ending in a backslash, and the error mode is restored.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "core/CmnFunc2.h"
#include "core/Exceptions.h"
#include "core/ExtractAndHandOver.h"
#include "core/Texts.h"
#include "support/FakePlatform.h"

namespace {

using fuzzcheck::Shown;

unsigned char U(char c) { return static_cast<unsigned char>(c); }

// The tail by the rules: the name ends at the first space outside quotes,
// then the spaces after it are skipped.
std::u16string RefTail(const std::u16string& line) {
  std::size_t i = 0;
  bool quoted = false;
  while (i < line.size() && !(line[i] == u' ' && !quoted)) {
    if (line[i] == u'"') quoted = !quoted;
    ++i;
  }
  while (i < line.size() && line[i] == u' ') ++i;
  return line.substr(i);
}

// The parameters by the rules, by index over the text.
std::vector<std::u16string> RefParams(const std::u16string& t) {
  std::vector<std::u16string> params;
  std::size_t i = 0;
  auto at = [&](std::size_t k) -> char16_t { return k < t.size() ? t[k] : 0; };
  for (;;) {
    for (;;) {
      while (at(i) >= 0x01 && at(i) <= 0x20) ++i;
      if (at(i) == '"' && at(i + 1) == '"') {
        i += 2;
        continue;
      }
      break;
    }
    std::u16string param;
    while (at(i) > 0x20 && param.size() < 4096) {
      if (at(i) == '"') {
        ++i;
        while (at(i) != 0 && at(i) != '"') param += t[i++];
        if (at(i) == '"') ++i;
      } else {
        param += t[i++];
      }
    }
    if (param.empty()) return params;
    params.push_back(param);
  }
}

std::string RefQuote(const std::string& text) {
  std::size_t a = 0, b = text.size();
  while (a < b && U(text[a]) <= 0x20) ++a;
  while (b > a && U(text[b - 1]) <= 0x20) --b;
  const std::string t = text.substr(a, b - a);
  if (t.find(' ') == std::string::npos) return t;
  if (t.front() == '"' && t.back() == '"') return t;
  return "\"" + t + "\"";
}

bool RefSameFolded(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x -= 0x20;
    if (y >= 'a' && y <= 'z') y -= 0x20;
    if (x != y) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 20000) return 0;
  const std::uint8_t control = data[0];
  const std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string text = raw.substr(0, raw.find('\0'));
  const std::string shown = Shown(text);

  // The command line as wide text.
  std::u16string wide;
  if (control & 4) {
    for (std::size_t i = 1; i + 1 < size; i += 2) {
      const auto unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
      if (unit == 0) break;
      wide.push_back(unit);
    }
  } else {
    wide = fake::Widen(text);
  }
  const std::string wideShown = fake::Utf8(wide);

  // Command tail and parameters.
  const std::u16string tail = core::CommandTailOf(wide.c_str());
  FUZZ_REQUIRE(tail == RefTail(wide), wideShown);
  const std::vector<std::u16string> params = RefParams(tail);
  {
    const char16_t* pos = tail.c_str();
    std::vector<std::u16string> taken;
    for (;;) {
      const char16_t* before = pos;
      const core::WideString param = core::TakeParam(pos);
      FUZZ_REQUIRE(pos >= before && pos <= tail.c_str() + tail.size(), wideShown);
      FUZZ_REQUIRE(param.text[param.size] == 0, wideShown);
      if (param.size == 0) break;
      FUZZ_REQUIRE(pos > before && param.View().find(u'"') == std::u16string_view::npos, wideShown);
      taken.emplace_back(param.View());
      FUZZ_REQUIRE(taken.size() <= tail.size(), wideShown);
    }
    FUZZ_REQUIRE(taken == params, wideShown);
  }
  const auto count = static_cast<std::int32_t>(params.size());
  FUZZ_REQUIRE(core::CountParamsIn(tail.c_str()) == count, wideShown);
  // Each index splits the tail again: the first and the last few are enough.
  for (std::int32_t i = 1; i <= count; ++i) {
    if (i > 16 && i < count - 16) i = count - 16;
    FUZZ_REQUIRE(core::ParamIn(tail.c_str(), i).View() == params[static_cast<std::size_t>(i - 1)],
                 wideShown);
  }
  for (std::int32_t i : {count + 1, -1, 0, INT32_MIN})
    FUZZ_REQUIRE(core::ParamIn(tail.c_str(), i).size == 0, wideShown);

  fake::FakePlatform p;
  p.commandLineW = wide;
  bool switched = false;
  for (const auto& param : params) switched = switched || RefSameFolded(param, u"/SP-");
  FUZZ_REQUIRE(core::HasSwitch(p, "SP-") == switched, wideShown);
  FUZZ_REQUIRE(core::CountParams(p) == count && core::CommandTail(p) == tail, wideShown);

  // Quoting, and that a quoted name ends where it should on a command line.
  const std::string quoted = core::QuoteIfSpaced(text);
  FUZZ_REQUIRE(quoted == RefQuote(text), shown);
  FUZZ_REQUIRE(core::QuoteIfSpaced(quoted) == quoted, shown);
  if (!quoted.empty() && text.find('"') == std::string::npos)
    FUZZ_REQUIRE(
        core::CommandTailOf(fake::Widen(quoted + " /SL x").c_str()) == std::u16string(u"/SL x"),
        shown);

  // Backslashes.
  const std::string with = core::WithBackslash(text);
  FUZZ_REQUIRE(text.empty() ? with.empty() : with.back() == '\\', shown);
  FUZZ_REQUIRE(with.size() - text.size() <= 1 && with.compare(0, text.size(), text) == 0, shown);
  if (text.empty() || text.back() != '\\')
    FUZZ_REQUIRE(core::WithoutBackslash(with) == text, shown);
  const std::string without = core::WithoutBackslash(text);
  FUZZ_REQUIRE(text.size() - without.size() == (!text.empty() && text.back() == '\\' ? 1u : 0u),
               shown);

  // The hand-over line: whole, the tail as given, or refused past 4096
  // units after the program's path (the text standing for the own path).
  const std::string program = "C:\\T\\LDQ-0\\LDQ1.tmp";
  const std::u16string expected =
      fake::Widen("/SL " + core::QuoteIfSpaced(text) + " 1062397 -68096 ") + tail;
  core::TPayloadTable table{};
  table.SetupDataOffset = 1062397;
  table.SecondaryDataOffset = -68096;
  try {
    const core::WideString line = core::HandOverCommandLine(p, program, text, table);
    FUZZ_REQUIRE(line.View() == fake::Widen(program + " ") + expected && expected.size() <= 4096,
                 wideShown);
  } catch (const core::EConvertError&) {
    FUZZ_REQUIRE(expected.size() > 4096, wideShown);
  }

  // The environment and the temporary folder.
  p.environment.clear();
  p.environment[(control & 1) ? "TMP" : "TEMP"] = text;
  if (control & 2) p.folders.insert(text);
  FUZZ_REQUIRE(core::ReadEnvVar(p, (control & 1) ? "TMP" : "TEMP") == text, shown);
  std::string folder;
  try {
    folder = core::TempDirectory(p);
  } catch (const core::Exception& e) {
    // A folder that is there but has no usable short form ends the run,
    // never a fall-back to another folder.
    FUZZ_REQUIRE(e.Message() == core::kTempFolderNameText, Shown(e.Message()));
  }
  FUZZ_REQUIRE(folder.empty() || (folder.size() <= 260 && folder.back() == '\\'), Shown(folder));
  FUZZ_REQUIRE(p.errorMode == 0, shown);
  return 0;
}
