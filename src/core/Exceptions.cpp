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

EZlibDataError::EZlibDataError() : EZlibError("zlib: Compressed data is corrupted") {}

EZlibInternalError::EZlibInternalError(int code)
    : EZlibError(FormatText("zlib: Internal error. Code %d", {static_cast<std::int32_t>(code)})),
      code_(code) {}

EInOutError::EInOutError(std::int32_t ioCode) : Exception(IoErrorText(ioCode)), ioCode_(ioCode) {}

EConvertError::EConvertError() : Exception("Format result longer than 4096 characters") {}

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
    case platform::kErrorFileNotFound: return "File not found";
    case platform::kErrorPathNotFound: return "Invalid filename";
    case platform::kErrorTooManyOpenFiles: return "Too many open files";
    case platform::kErrorAccessDenied: return "File access denied";
    case kIoReadBeyondEnd: return "Read beyond end of file";
    case kIoDiskFull: return "Disk full";
    case 106: return "Invalid numeric input";
    default: return FormatText("I/O error %d", {ioCode});
  }
}

}  // namespace core
