// The file part of the platform interface: what byte files (core/ByteFile.h)
// and the host tool need, and all that the host backend implements.
//
// As in Platform.h, each operation mirrors one ANSI Win32 entry point: same
// arguments, same failure value, the failure code read afterwards with
// GetLastError.
#pragma once

#include <cstdint>

namespace platform {

using THandle = std::uintptr_t;
constexpr THandle kInvalidHandle = static_cast<THandle>(-1);

// Values of the Win32 constants of the file calls.
constexpr std::uint32_t kGenericRead = 0x80000000u;
constexpr std::uint32_t kGenericWrite = 0x40000000u;
constexpr std::uint32_t kFileShareRead = 0x1;
constexpr std::uint32_t kFileShareWrite = 0x2;
// Attribute reads (file information, not data): no part of share checks.
constexpr std::uint32_t kFileReadAttributes = 0x80;
constexpr std::uint32_t kCreateNew = 1;
constexpr std::uint32_t kCreateAlways = 2;
constexpr std::uint32_t kOpenExisting = 3;
constexpr std::uint32_t kFileAttributeNormal = 0x80;
constexpr std::uint32_t kFileBegin = 0;
constexpr std::uint32_t kFileCurrent = 1;
constexpr std::uint32_t kInvalidFileSize = 0xFFFFFFFFu;
constexpr std::uint32_t kInvalidSetFilePointer = 0xFFFFFFFFu;

class FileApi {
 public:
  virtual ~FileApi() = default;

  virtual THandle CreateFileA(const char* path, std::uint32_t access, std::uint32_t share,
                              std::uint32_t disposition, std::uint32_t attributes) = 0;
  virtual bool ReadFile(THandle file, void* buffer, std::uint32_t count, std::uint32_t& done) = 0;
  virtual bool WriteFile(THandle file, const void* buffer, std::uint32_t count,
                         std::uint32_t& done) = 0;
  virtual std::uint32_t SetFilePointer(THandle file, std::int32_t distance,
                                       std::uint32_t method) = 0;
  virtual std::uint32_t GetFileSize(THandle file) = 0;
  virtual bool CloseHandle(THandle handle) = 0;
  virtual std::uint32_t GetLastError() = 0;
};

}  // namespace platform
