#include "ErrorReport.h"

#include <cstring>

#include "FormatText.h"
#include "Scope.h"
#include "ExitCodes.h"
#include "platform/SystemErrors.h"

namespace core::inline LOADER_CORE_FLOW {

void FailWithText(const char* text) { Raise(Exception(text)); }

void FailCorrupted() { FailWithText(kDamagedFilesText); }

void RaiseOutOfMemory() { Raise(OutOfMemoryFailure()); }

EInOutError IoFailure(std::int32_t ioCode) { return EInOutError(ioCode, IoErrorText(ioCode)); }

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
  FailWithSystemCode(p, message, p.GetLastError());
}

void FailWithSystemCode(platform::Platform& p, std::string_view message, std::uint32_t code) {
  const std::string text = SystemErrorText(p, code);
  Raise(Exception(FormatText(kSystemErrorFormat,
                             {message, static_cast<std::int32_t>(code), text})));
}

std::string SystemErrorText(platform::Platform& p, std::uint32_t code) {
  char buffer[256];
  std::uint32_t n = p.FormatMessageA(kSystemTextFlags, code, 0, buffer, sizeof buffer);
  if (n > sizeof buffer) n = 0;  // never trust a count beyond the buffer
  while (n > 0) {
    const unsigned char last = static_cast<unsigned char>(buffer[n - 1]);
    if (last >= 0x21 && last != 0x2E) break;
    --n;
  }
  return std::string(buffer, n);
}

bool SomeoneCanAnswer(platform::Platform& p) {
  const platform::THandle station = p.GetProcessWindowStation();
  std::uint32_t flags[3] = {};  // USEROBJECTFLAGS: fInherit, fReserved, dwFlags
  std::uint32_t needed = 0;
  std::uint32_t session = 0;
  return station != 0 &&
         p.GetUserObjectInformationA(station, platform::kUoiFlags, flags, sizeof flags,
                                     needed) &&
         (flags[2] & platform::kWsfVisible) != 0 &&
         p.ProcessIdToSessionId(p.GetCurrentProcessId(), session) && session != 0;
}

int ShowBox(platform::Platform& p, const char* text, const char* caption, std::uint32_t style) {
  if (SomeoneCanAnswer(p)) return p.MessageBoxA(text, caption, style);
  // The source is the installer's file name, so an administrator finds the
  // product's entries; read here, on a stack buffer, as the last resort
  // may not allocate.
  char path[platform::kMaxPath];
  const char* source = kEventSourceFallback;
  const std::uint32_t n = p.GetModuleFileNameA(path, sizeof path);
  if (n > 0 && n < sizeof path) {
    path[n] = '\0';
    source = path;
    for (std::uint32_t i = 0; i < n; ++i)
      if (path[i] == '\\') source = path + i + 1;
  }
  const platform::THandle log = p.RegisterEventSourceA(source);
  if (log != 0) {
    const bool question = style == platform::kMbYesNoIconQuestion;
    const char* strings[] = {text, kQuestionNotAskedText};
    p.ReportEventA(log, question ? platform::kEventlogWarningType : platform::kEventlogErrorType,
                   0, question ? kExitDeclined : kExitFailed, question ? 2 : 1, strings);
    p.DeregisterEventSource(log);
  }
  return 0;
}

void ShowErrorBox(platform::Platform& p, const std::string& message) {
  std::string text = message;
  if (!text.empty() && static_cast<unsigned char>(text.back()) > 0x2E) text += '.';
  ShowBox(p, text.c_str(), kErrorCaption, platform::kMbIconStop);
}

void ShowLastResortBox(platform::Platform& p, const char* kind, const char* message) {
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

}  // namespace core
