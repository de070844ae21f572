/*
 * Builds the loader's failure objects and their texts, and sends error reports to ShowBox. I/O
 * codes map to fixed texts or a formatted number. System errors combine the caller's message, the
 * code and the system's cleaned-up text.
 */
#include "ErrorReport.h"

#include <cstring>

#include "Boxes.h"
#include "FormatText.h"
#include "Scope.h"
#include "ExitCodes.h"
#include "platform/SystemErrors.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

void FailWithText(const char* text) { Raise(Exception(text)); }

void FailCorrupted() { FailWithText(kDamagedFilesText); }

void RaiseOutOfMemory() { Raise(OutOfMemoryFailure()); }

EInOutError IoFailure(std::int32_t ioCode) { return EInOutError(ioCode, IoErrorText(ioCode)); }

// One switch covers both system error codes and the loader's own I/O codes. Any other code, such
// as 87, gets kIoErrorFormat with that number.
std::string IoErrorText(std::int32_t ioCode) {
  switch (ioCode) {
    // A system failure carries the system's code.
    case platform::kErrorFileNotFound: return kFileNotFoundText;
    case platform::kErrorPathNotFound: return kInvalidFilenameText;
    case platform::kErrorTooManyOpenFiles: return kTooManyOpenFilesText;
    case platform::kErrorAccessDenied: return kFileAccessDeniedText;
    case kIoReadBeyondEnd: return kReadBeyondEndText;
    case kIoDiskFull: return kDiskFullText;
    case kIoInvalidNumericInput: return kInvalidNumericInputText;
    default: return FormatText(kIoErrorFormat, {ioCode});
  }
}

EZlibInternalError ZlibInternalFailure(int code) {
  return EZlibInternalError(
      code, FormatText(kZlibInternalErrorFormat, {static_cast<std::int32_t>(code)}));
}

void FailWithSystemError(platform::Platform& p, std::string_view message) {
  // GetLastError is evaluated as an argument, before SystemErrorText's FormatMessageA call can
  // change it.
  FailWithSystemCode(p, message, p.GetLastError());
}

void FailWithSystemCode(platform::Platform& p, std::string_view message, std::uint32_t code) {
  const std::string text = SystemErrorText(p, code);
  Raise(
      Exception(FormatText(kSystemErrorFormat, {message, static_cast<std::int32_t>(code), text})));
}

std::string SystemErrorText(platform::Platform& p, std::uint32_t code) {
  char buffer[256];
  std::uint32_t n = p.FormatMessageA(kSystemTextFlags, code, 0, buffer, sizeof buffer);
  if (n > sizeof buffer) n = 0;  // never trust a count beyond the buffer
  while (n > 0) {
    const unsigned char last = static_cast<unsigned char>(buffer[n - 1]);
    // Trims from the end every byte at or below a space and every period: "...file specified.\r\n"
    // ends at "specified".
    if (last >= 0x21 && last != 0x2E) break;
    --n;
  }
  return std::string(buffer, n);
}

void ShowErrorBox(platform::Platform& p, const std::string& message) {
  std::string text = message;
  // Only a last byte above '.' gets a period: "Disk full" becomes "Disk full.", while text ending
  // in ')' or '!' is left as it is.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > 0x2E) text += '.';
  ShowBox(p, text.c_str(), kErrorCaption, platform::kMbIconStop);
}

void ShowLastResortBox(platform::Platform& p, const char* kind, const char* message) {
  // A fixed stack buffer; appending stops at 1023 bytes, so text[used] always has room for the
  // terminator.
  char text[1024];
  std::size_t used = 0;
  auto append = [&](const char* s) {
    while (s && *s && used + 1 < sizeof text) text[used++] = *s++;
  };
  append(kind);
  append(": ");
  append(message);
  text[used] = '\0';
  ShowBox(p, text, kLastResortCaption, platform::kMbIconStop);
}

}  // namespace LOADER_CORE_FLOW
}  // namespace core
