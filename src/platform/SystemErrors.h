// The Windows system error codes that the loader's parts produce or test,
// named once for the core, the backends, the test fake and the tools.
#pragma once

#include <cstdint>

namespace platform {

constexpr std::uint32_t kErrorFileNotFound = 2;          // ERROR_FILE_NOT_FOUND
constexpr std::uint32_t kErrorPathNotFound = 3;          // ERROR_PATH_NOT_FOUND
constexpr std::uint32_t kErrorTooManyOpenFiles = 4;      // ERROR_TOO_MANY_OPEN_FILES
constexpr std::uint32_t kErrorAccessDenied = 5;          // ERROR_ACCESS_DENIED
constexpr std::uint32_t kErrorInvalidHandle = 6;         // ERROR_INVALID_HANDLE
constexpr std::uint32_t kErrorNotEnoughMemory = 8;       // ERROR_NOT_ENOUGH_MEMORY
constexpr std::uint32_t kErrorWriteProtect = 19;         // ERROR_WRITE_PROTECT
constexpr std::uint32_t kErrorGenFailure = 31;           // ERROR_GEN_FAILURE
constexpr std::uint32_t kErrorSharingViolation = 32;     // ERROR_SHARING_VIOLATION
constexpr std::uint32_t kErrorFileExists = 80;           // ERROR_FILE_EXISTS
constexpr std::uint32_t kErrorInvalidParameter = 87;     // ERROR_INVALID_PARAMETER
constexpr std::uint32_t kErrorDiskFull = 112;            // ERROR_DISK_FULL
constexpr std::uint32_t kErrorInsufficientBuffer = 122;  // ERROR_INSUFFICIENT_BUFFER
constexpr std::uint32_t kErrorInvalidName = 123;         // ERROR_INVALID_NAME
constexpr std::uint32_t kErrorNegativeSeek = 131;        // ERROR_NEGATIVE_SEEK
constexpr std::uint32_t kErrorDirNotEmpty = 145;         // ERROR_DIR_NOT_EMPTY
constexpr std::uint32_t kErrorAlreadyExists = 183;       // ERROR_ALREADY_EXISTS
constexpr std::uint32_t kErrorBadExeFormat = 193;        // ERROR_BAD_EXE_FORMAT
constexpr std::uint32_t kErrorEnvVarNotFound = 203;      // ERROR_ENVVAR_NOT_FOUND
constexpr std::uint32_t kErrorFilenameTooLong = 206;     // ERROR_FILENAME_EXCED_RANGE
constexpr std::uint32_t kErrorDirectory = 267;           // ERROR_DIRECTORY
constexpr std::uint32_t kErrorMessageNotFound = 317;     // ERROR_MR_MID_NOT_FOUND
constexpr std::uint32_t kErrorInvalidFlags = 1004;       // ERROR_INVALID_FLAGS
constexpr std::uint32_t kErrorFileInvalid = 1006;        // ERROR_FILE_INVALID
constexpr std::uint32_t kErrorIoDevice = 1117;           // ERROR_IO_DEVICE
constexpr std::uint32_t kErrorInvalidSid = 1337;         // ERROR_INVALID_SID
constexpr std::uint32_t kErrorInternalError = 1359;      // ERROR_INTERNAL_ERROR

}  // namespace platform
