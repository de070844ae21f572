// Failure kinds of the loader. Every failure is one of these, raised by
// value (Scope.h) and handled by reference; only the outermost handler
// shows one. The texts of the kinds that carry a code are the error
// policy's (ErrorReport.h: IoFailure, ZlibInternalFailure).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "FailureFlow.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

// The failure kinds' names, as the last-resort box shows them.
inline constexpr const char* kExceptionKind = "Exception";
inline constexpr const char* kZlibErrorKind = "EZlibError";
inline constexpr const char* kZlibDataErrorKind = "EZlibDataError";
inline constexpr const char* kZlibInternalErrorKind = "EZlibInternalError";
inline constexpr const char* kInOutErrorKind = "EInOutError";
inline constexpr const char* kConvertErrorKind = "EConvertError";
inline constexpr const char* kOutOfMemoryKind = "EOutOfMemory";

class Exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  // Raising moves the failure (Scope.h): that allocates nothing.
  Exception(Exception&&) = default;
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = delete;
  virtual ~Exception() = default;
  virtual const std::string& Message() const { return message_; }
  virtual const char* KindName() const { return kExceptionKind; }
  virtual bool IsDataError() const { return false; }

 protected:
  Exception() = default;

 private:
  std::string message_;
};

class EZlibError : public Exception {
 public:
  using Exception::Exception;
  const char* KindName() const override { return kZlibErrorKind; }
};

class EZlibDataError : public EZlibError {
 public:
  EZlibDataError();
  const char* KindName() const override { return kZlibDataErrorKind; }
  bool IsDataError() const override { return true; }
};

class EZlibInternalError : public EZlibError {
 public:
  EZlibInternalError(int code, std::string message) : EZlibError(std::move(message)), code_(code) {}
  const char* KindName() const override { return kZlibInternalErrorKind; }
  int Code() const { return code_; }

 private:
  int code_;
};

class EInOutError : public Exception {
 public:
  EInOutError(std::int32_t ioCode, std::string message)
      : Exception(std::move(message)), ioCode_(ioCode) {}
  const char* KindName() const override { return kInOutErrorKind; }
  std::int32_t IoCode() const { return ioCode_; }

 private:
  std::int32_t ioCode_;
};

class EConvertError : public Exception {
 public:
  EConvertError();
  const char* KindName() const override { return kConvertErrorKind; }
};

// There is one instance, in static storage (OutOfMemoryFailure). Its base
// text is empty and the text it shows is short enough to live inside the
// string, so neither making the instance nor copying it allocates: a
// failed allocation raises it even when the first allocation of the process
// fails. Raising it fail-fast allocates nothing; thrown, the C++ runtime
// places the copy it throws (in its emergency pool when the heap is
// exhausted).
class EOutOfMemory : public Exception {
 public:
  const std::string& Message() const override;
  const char* KindName() const override { return kOutOfMemoryKind; }

 private:
  friend const EOutOfMemory& OutOfMemoryFailure();
  EOutOfMemory() = default;
};

// Makes the single out-of-memory instance, before the main sequence; safe
// to call again. Allocates nothing.
void PrepareOutOfMemory();

// The single out-of-memory failure (RaiseOutOfMemory in ErrorReport.h raises
// it), made on first use.
const EOutOfMemory& OutOfMemoryFailure();
// A failure of no loader kind: no text, kind "Exception".
const Exception& LibraryFault();

// I/O codes the core produces itself.
constexpr std::int32_t kIoReadBeyondEnd = 100;
constexpr std::int32_t kIoDiskFull = 101;
// Never produced by the loader; a system code of this value gets its text.
constexpr std::int32_t kIoInvalidNumericInput = 106;

}  // namespace LOADER_CORE_FLOW
}  // namespace core
