// Byte-granular file access with exact counts. Every failure raises
// EInOutError: a short read is code 100, a short write 101, anything else
// the system's error code.
#pragma once

#include <cstdint>
#include <string>

#include "FailureFlow.h"
#include "platform/Platform.h"

namespace core::inline LOADER_CORE_FLOW {

struct ByteFile {
  platform::Platform* owner = nullptr;
  platform::THandle handle = platform::kInvalidHandle;
};

ByteFile ByteFileOpen(platform::Platform& p, const std::string& path);
// Read access with read sharing only: while it is open, nobody can write,
// rename, replace or delete the file.
ByteFile ByteFileOpenDenyWrite(platform::Platform& p, const std::string& path);
ByteFile ByteFileCreate(platform::Platform& p, const std::string& path);
// A negative count is refused as a short read or write: it never reaches the
// system as a huge unsigned count.
void ByteFileRead(ByteFile& f, void* buffer, std::int32_t count);
void ByteFileWrite(ByteFile& f, const void* buffer, std::int32_t count);
void ByteFileSeek(ByteFile& f, std::int32_t position);
std::uint32_t ByteFileSize(ByteFile& f);
std::int32_t ByteFilePos(ByteFile& f);
// The file counts as closed even when the close fails.
void ByteFileClose(ByteFile& f);

}  // namespace core
