// The message formatter: "%s" and "%d" only, at most kMaxFormatResult
// (Texts.h) characters.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "FailureFlow.h"
#include "Texts.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

// One argument: a text (whole, or up to its first zero byte) or a signed
// 32-bit number.
class FormatArg {
 public:
  FormatArg(std::string_view text) : text_(text), isNumber_(false) {}
  FormatArg(const std::string& text) : text_(text), isNumber_(false) {}
  FormatArg(std::int32_t number) : number_(number), isNumber_(true) {}
  // A zero-terminated text: only the characters before the first zero count.
  static FormatArg ZeroTerminated(const char* text);

  bool IsNumber() const { return isNumber_; }
  std::string_view Text() const { return text_; }
  std::int32_t Number() const { return number_; }

 private:
  std::string_view text_;
  std::int32_t number_ = 0;
  bool isNumber_;
};

// Raises EConvertError when the result would exceed 4096 characters. A
// directive without a matching argument is left out; any other '%' sequence
// is copied as it stands.
std::string FormatText(std::string_view format, std::initializer_list<FormatArg> args);

std::string DecimalText(std::int32_t value);

}  // namespace LOADER_CORE_FLOW
}  // namespace core
