/*
 * Wraps platform file handles in ByteFile values whose owner pointer sends every later call back
 * to the same FileApi. The open functions differ only in access, sharing and disposition; those
 * that raise go through OpenWith. Reads, writes, seeks, size and position queries turn a failed
 * system call into an IoFailure carrying the last system error, and a partial transfer into the
 * loader's own short-read or short-write code.
 */
#include "ByteFile.h"

#include "ErrorReport.h"
#include "Exceptions.h"
#include "Scope.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

namespace {

// Reads the last error first, before any other call can overwrite it.
[[noreturn]] void FailSystem(platform::FileApi& p) {
  Raise(IoFailure(static_cast<std::int32_t>(p.GetLastError())));
}

// Other openers may read and write, but deleting or renaming the file while it is open is not
// shared.
constexpr std::uint32_t kShareReadWrite = platform::kFileShareRead | platform::kFileShareWrite;

ByteFile OpenWith(platform::FileApi& p, const std::string& path, std::uint32_t access,
                  std::uint32_t share, std::uint32_t disposition) {
  platform::THandle h =
      p.CreateFileA(path.c_str(), access, share, disposition, platform::kFileAttributeNormal);
  // Raises before a ByteFile is built, so these opens never return an invalid handle;
  // ByteFileTryOpenDenyWrite does not come through here.
  if (h == platform::kInvalidHandle) FailSystem(p);
  return ByteFile{&p, h};
}

}  // namespace

ByteFile ByteFileOpen(platform::FileApi& p, const std::string& path) {
  return OpenWith(p, path, platform::kGenericRead, kShareReadWrite, platform::kOpenExisting);
}

ByteFile ByteFileTryOpenDenyWrite(platform::FileApi& p, const std::string& path) {
  return ByteFile{&p, p.CreateFileA(path.c_str(), platform::kGenericRead, platform::kFileShareRead,
                                    platform::kOpenExisting, platform::kFileAttributeNormal)};
}

ByteFile ByteFileCreate(platform::FileApi& p, const std::string& path) {
  return OpenWith(p, path, platform::kGenericRead | platform::kGenericWrite, kShareReadWrite,
                  platform::kCreateAlways);
}

ByteFile ByteFileCreateNew(platform::FileApi& p, const std::string& path) {
  return OpenWith(p, path, platform::kGenericWrite | platform::kFileReadAttributes,
                  platform::kFileShareRead, platform::kCreateNew);
}

void ByteFileRead(ByteFile& f, void* buffer, std::int32_t count) {
  if (count < 0) Raise(IoFailure(kIoReadBeyondEnd));
  std::uint32_t done = 0;
  if (!f.owner->ReadFile(f.handle, buffer, static_cast<std::uint32_t>(count), done))
    FailSystem(*f.owner);
  // The call succeeded but moved fewer bytes. For example, asking for 100 bytes when 40 remain
  // gives done = 40, which becomes the read-beyond-end failure.
  if (done != static_cast<std::uint32_t>(count)) Raise(IoFailure(kIoReadBeyondEnd));
}

void ByteFileWrite(ByteFile& f, const void* buffer, std::int32_t count) {
  if (count < 0) Raise(IoFailure(kIoDiskFull));
  std::uint32_t done = 0;
  if (!f.owner->WriteFile(f.handle, buffer, static_cast<std::uint32_t>(count), done))
    FailSystem(*f.owner);
  // A partial write is taken as the disk-full failure, not as a system error.
  if (done != static_cast<std::uint32_t>(count)) Raise(IoFailure(kIoDiskFull));
}

void ByteFileSeek(ByteFile& f, std::int32_t position) {
  // 0xFFFFFFFF is also a valid low part only for positions past 4 GiB, which
  // a signed 32-bit position never reaches, so it always means failure here.
  if (f.owner->SetFilePointer(f.handle, position, platform::kFileBegin) ==
      platform::kInvalidSetFilePointer)
    FailSystem(*f.owner);
}

std::uint32_t ByteFileSize(ByteFile& f) {
  std::uint32_t size = f.owner->GetFileSize(f.handle);
  if (size == platform::kInvalidFileSize) FailSystem(*f.owner);
  return size;
}

std::int32_t ByteFilePos(ByteFile& f) {
  // A move of 0 from the current position changes nothing and returns where the file stands.
  std::uint32_t pos = f.owner->SetFilePointer(f.handle, 0, platform::kFileCurrent);
  if (pos == platform::kInvalidSetFilePointer) FailSystem(*f.owner);
  return static_cast<std::int32_t>(pos);
}

void ByteFileClose(ByteFile& f) {
  platform::THandle h = f.handle;
  // The handle is cleared before the close, so even when FailSystem raises, `f` is already marked
  // closed and no second close of `h` can follow.
  f.handle = platform::kInvalidHandle;
  if (!f.owner->CloseHandle(h)) FailSystem(*f.owner);
}

}  // namespace LOADER_CORE_FLOW
}  // namespace core
