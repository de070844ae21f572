#include "HandOver.h"

namespace folder {

namespace {

bool Blank(char16_t c) { return c == u' ' || c == u'\t'; }

void SkipBlanks(std::u16string_view s, std::size_t& i) {
  while (i < s.size() && Blank(s[i])) ++i;
}

// A parameter as the loader writes it: quoted (no quote inside), or up to
// the next blank.
bool Token(std::u16string_view s, std::size_t& i, std::u16string& out) {
  if (i >= s.size()) return false;
  if (s[i] == u'"') {
    const std::size_t close = s.find(u'"', i + 1);
    if (close == std::u16string_view::npos) return false;
    out.assign(s.substr(i + 1, close - i - 1));
    i = close + 1;
    return true;
  }
  const std::size_t start = i;
  while (i < s.size() && !Blank(s[i])) ++i;
  out.assign(s.substr(start, i - start));
  return !out.empty();
}

// A signed decimal number that fits 32 bits, as "%d" writes it.
bool Number(std::u16string_view s, std::size_t& i, std::int32_t& out) {
  bool negative = false;
  if (i < s.size() && s[i] == u'-') negative = true, ++i;
  std::int64_t v = 0;
  const std::size_t start = i;
  while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') {
    v = v * 10 + (s[i] - u'0');
    if (v > 2147483648LL) return false;
    ++i;
  }
  if (i == start || (i < s.size() && !Blank(s[i]))) return false;
  if (negative) v = -v;
  if (v > 2147483647LL) return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

}  // namespace

bool ParseHandOver(std::u16string_view s, HandOver& out) {
  std::size_t i = 0;
  std::u16string own, sl;
  SkipBlanks(s, i);
  if (!Token(s, i, own)) return false;
  SkipBlanks(s, i);
  if (!Token(s, i, sl) || sl != u"/SL") return false;
  SkipBlanks(s, i);
  if (!Token(s, i, out.installer)) return false;
  SkipBlanks(s, i);
  if (!Number(s, i, out.setupDataOffset)) return false;
  SkipBlanks(s, i);
  if (!Number(s, i, out.secondaryDataOffset)) return false;
  // The one space the loader writes before the tail, which is kept as is.
  if (i < s.size() && Blank(s[i])) ++i;
  out.tail.assign(s.substr(i));
  return true;
}

}  // namespace folder
