#include "WidePaths.h"

#include <iterator>

#include "ErrorReport.h"
#include "platform/SystemErrors.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

namespace {

bool IsSurrogate(char16_t c, char16_t half) { return (c & 0xFC00) == half; }

// A surrogate that is not one half of a pair: no character, which UTF-8
// cannot write.
bool HoldsLoneSurrogate(const char16_t* text) {
  for (; *text != 0; ++text) {
    if (IsSurrogate(text[0], 0xD800) && IsSurrogate(text[1], 0xDC00))
      ++text;
    else if (IsSurrogate(text[0], 0xD800) || IsSurrogate(text[0], 0xDC00))
      return true;
  }
  return false;
}

}  // namespace

bool ExactAnsiForm(platform::Platform& p, const char16_t* wide, char (&ansi)[platform::kMaxPath]) {
  std::int32_t usedDefault = 0;
  if (p.WideCharToMultiByte(platform::kCpAcp, platform::kWcNoBestFitChars, wide, -1, ansi,
                            sizeof ansi, &usedDefault) != 0)
    return usedDefault == 0;
  // UTF-8 as the ANSI code page refuses the flag (documented: invalid flags)
  // and the question (invalid parameter, which Wine answers for both). It
  // writes every character but a lone surrogate, which it replaces. Any other
  // failure (a form too long) is no exact form.
  const std::uint32_t code = p.GetLastError();
  return (code == platform::kErrorInvalidParameter || code == platform::kErrorInvalidFlags) &&
         !HoldsLoneSurrogate(wide) &&
         p.WideCharToMultiByte(platform::kCpAcp, 0, wide, -1, ansi, sizeof ansi, nullptr) != 0;
}

std::string ShortAnsiPath(platform::Platform& p, WideText& wide, const char* unusableText) {
  char16_t* path = wide.text();
  const bool unc = path[0] == u'\\' && path[1] == u'\\';
  // From kMaxPath characters on, the wide calls take a path only behind
  // \\?\ (\\?\UNC in place of the first backslash of \\server\share). The
  // short form comes back behind the same prefix, which is dropped again.
  std::uint32_t skip = 0;
  if (std::char_traits<char16_t>::length(path) >= platform::kMaxPath && !(unc && path[2] == u'?')) {
    static constexpr char16_t kPrefix[] = u"\\\\?\\UNC";
    skip = unc ? 6 : 4;
    path -= skip;
    std::char_traits<char16_t>::copy(path, kPrefix, skip + unc);
  }
  char16_t shortForm[platform::kMaxPath + kLongPrefixRoom];
  const std::uint32_t n = p.GetShortPathNameW(path, shortForm, std::size(shortForm));
  if (n == 0) return std::string();
  // A count of the buffer's size or more asks for a larger one: a form too
  // long for the ANSI calls in any case.
  char ansi[platform::kMaxPath];
  if (n >= std::size(shortForm) || n < skip) FailWithText(unusableText);
  shortForm[n] = 0;
  if (skip == 6) shortForm[6] = u'\\';  // \\?\UNC\server: \\server
  if (!ExactAnsiForm(p, shortForm + skip, ansi)) FailWithText(unusableText);
  return std::string(ansi);
}

}  // namespace LOADER_CORE_FLOW
}  // namespace core
