/*
 * Expands "%s" and "%d" in two walks over the format: the first only adds up piece lengths, so a
 * result over kMaxFormatResult raises EConvertError before anything is allocated, and the second
 * appends into a string reserved to exactly that length.
 */
#include "FormatText.h"

#include <cstring>

#include "Exceptions.h"
#include "Scope.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

FormatArg FormatArg::ZeroTerminated(const char* text) {
  return FormatArg(std::string_view(text ? text : ""));
}

std::string DecimalText(std::int32_t value) {
  // Twelve characters hold the longest value, "-2147483648": ten digits and a sign.
  char digits[12];
  char* end = digits + sizeof digits;
  char* p = end;
  // Work on the unsigned magnitude so INT32_MIN needs no special case.
  std::uint32_t magnitude =
      value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  // Digits are written from the right end backwards, and the do-while writes a single "0" for
  // zero.
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  return std::string(p, end);
}

namespace {

// Walks the format once, either measuring or appending.
template <typename Sink>
void Expand(std::string_view format, std::initializer_list<FormatArg> args, Sink&& sink) {
  auto next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // A '%' that ends the format, or that comes before anything other than s or d, is copied as
    // one character, so "100%" stays "100%".
    if (c == '%' && i + 1 < format.size() && (format[i + 1] == 's' || format[i + 1] == 'd')) {
      ++i;
      if (next == args.end()) continue;
      const FormatArg& arg = *next++;
      if (arg.IsNumber()) {
        sink(DecimalText(arg.Number()));
      } else {
        sink(arg.Text());
      }
    } else {
      sink(std::string_view(&format[i], 1));
    }
  }
}

}  // namespace

std::string FormatText(std::string_view format, std::initializer_list<FormatArg> args) {
  std::size_t length = 0;
  Expand(format, args, [&](std::string_view piece) { length += piece.size(); });
  if (length > kMaxFormatResult) Raise(EConvertError());
  std::string result;
  result.reserve(length);
  Expand(format, args, [&](std::string_view piece) { result.append(piece); });
  return result;
}

}  // namespace LOADER_CORE_FLOW
}  // namespace core
