#include "Exceptions.h"

#include "FormatText.h"
#include "Scope.h"
#include "Texts.h"
#include "platform/SystemErrors.h"

namespace core {

namespace {
// Built by PrepareOutOfMemory before the main sequence, never released.
const std::string* outOfMemoryText = nullptr;
const EOutOfMemory* outOfMemory = nullptr;
}  // namespace

EZlibDataError::EZlibDataError() : EZlibError(kZlibDataErrorText) {}

EZlibInternalError::EZlibInternalError(int code)
    : EZlibError(FormatText(kZlibInternalErrorFormat, {static_cast<std::int32_t>(code)})),
      code_(code) {}

EInOutError::EInOutError(std::int32_t ioCode) : Exception(IoErrorText(ioCode)), ioCode_(ioCode) {}

EConvertError::EConvertError() : Exception(kConvertErrorText) {}

const std::string& EOutOfMemory::Message() const {
  // Short enough to live inside the string: making it allocates nothing.
  static const std::string fallback(kOutOfMemoryText);
  return outOfMemoryText ? *outOfMemoryText : fallback;
}

void PrepareOutOfMemory() {
  if (outOfMemory) return;
  outOfMemoryText = new std::string(kOutOfMemoryText);
  outOfMemory = new EOutOfMemory();
}

void RaiseOutOfMemory() {
  // The copy carries an empty base message; its text lives in the instance.
  if (!outOfMemory) PrepareOutOfMemory();
  Raise(*outOfMemory);
}

const Exception& OutOfMemoryFailure() {
  if (outOfMemory) return *outOfMemory;
  static const EOutOfMemory unprepared;
  return unprepared;
}

const Exception& LibraryFault() {
  static const Exception fault{std::string()};
  return fault;
}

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

}  // namespace core
