// Failure kinds of the loader. Every failure is one of these, raised by
// value (Scope.h) and handled by reference; only the outermost handler
// shows one.
#pragma once

#include <cstdint>
#include <string>

namespace core {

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
  explicit EZlibInternalError(int code);
  const char* KindName() const override { return kZlibInternalErrorKind; }
  int Code() const { return code_; }

 private:
  int code_;
};

class EInOutError : public Exception {
 public:
  explicit EInOutError(std::int32_t ioCode);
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

// There is one instance, made at start-up. Copies thrown from it share its
// message text, so raising it allocates nothing on the heap.
class EOutOfMemory : public Exception {
 public:
  const std::string& Message() const override;
  const char* KindName() const override { return kOutOfMemoryKind; }

 private:
  friend void PrepareOutOfMemory();
  friend const Exception& OutOfMemoryFailure();
  EOutOfMemory() = default;
};

// Makes the single out-of-memory instance and the I/O texts ready. Called
// once before the main sequence; safe to call again.
void PrepareOutOfMemory();

// Raises the prebuilt out-of-memory failure.
[[noreturn]] void RaiseOutOfMemory();
// The out-of-memory failure, for a handler of the C++ library's own.
const Exception& OutOfMemoryFailure();
// A failure of no loader kind: no text, kind "Exception".
const Exception& LibraryFault();

// Text of an I/O error by its code.
std::string IoErrorText(std::int32_t ioCode);

// I/O codes the core produces itself.
constexpr std::int32_t kIoReadBeyondEnd = 100;
constexpr std::int32_t kIoDiskFull = 101;
// Never produced by the loader; a system code of this value gets its text.
constexpr std::int32_t kIoInvalidNumericInput = 106;

}  // namespace core
