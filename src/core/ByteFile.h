// Byte-granular file access with exact counts. Every failure raises
// EInOutError: a short read is code 100, a short write 101, anything else
// the system's error code.
#pragma once

#include <cstdint>
#include <string>

#include "FailureFlow.h"
#include "platform/FileApi.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

struct ByteFile {
  platform::FileApi* owner = nullptr;
  platform::THandle handle = platform::kInvalidHandle;
};

ByteFile ByteFileOpen(platform::FileApi& p, const std::string& path);
// Read access with read sharing only: while it is open, nobody can write,
// rename, replace or delete the file. Raises nothing: an open that fails
// leaves the handle invalid and the last error set, for a caller that waits
// a file held by another program out.
ByteFile ByteFileTryOpenDenyWrite(platform::FileApi& p, const std::string& path);
ByteFile ByteFileCreate(platform::FileApi& p, const std::string& path);
// A file that must not exist yet, for writing (and its attributes and
// owner), shared for reading only: nobody else can open it for writing, or
// have had it open before, while it is written. It holds no read access, so
// a reader that shares writing only (a scanner) can still open it.
ByteFile ByteFileCreateNew(platform::FileApi& p, const std::string& path);
// A negative count is refused as a short read or write: it never reaches the
// system as a huge unsigned count.
void ByteFileRead(ByteFile& f, void* buffer, std::int32_t count);
void ByteFileWrite(ByteFile& f, const void* buffer, std::int32_t count);
void ByteFileSeek(ByteFile& f, std::int32_t position);
std::uint32_t ByteFileSize(ByteFile& f);
std::int32_t ByteFilePos(ByteFile& f);
// The file counts as closed even when the close fails.
void ByteFileClose(ByteFile& f);

}  // namespace LOADER_CORE_FLOW
}  // namespace core
