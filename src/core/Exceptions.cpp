#include "Exceptions.h"

#include "Texts.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

EZlibDataError::EZlibDataError() : EZlibError(kZlibDataErrorText) {}

EConvertError::EConvertError() : Exception(kConvertErrorText) {}

const std::string& EOutOfMemory::Message() const {
  // Short enough to live inside the string: making it allocates nothing.
  static const std::string text(kOutOfMemoryText);
  return text;
}

void PrepareOutOfMemory() { OutOfMemoryFailure().Message(); }

const EOutOfMemory& OutOfMemoryFailure() {
  static const EOutOfMemory instance;
  return instance;
}

const Exception& LibraryFault() {
  static const Exception fault{std::string()};
  return fault;
}

}  // namespace LOADER_CORE_FLOW
}  // namespace core
