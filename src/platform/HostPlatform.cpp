/*
 * Implements the host file backend over C runtime descriptors: each Win32-style call turns its
 * arguments into flags for a small set of per-host wrappers (Windows C runtime or POSIX). A
 * failing call records a Win32 code, and the host's text where there is one, in lastError_ and
 * lastText_ for GetLastError and LastErrorText. A successful call leaves the previous error in
 * place, except GetFileSize, which clears it. The handle is the descriptor itself, so
 * CreateFileA's result goes to the other calls and is released with CloseHandle. Reads and writes
 * loop in bounded steps until the whole count is moved, end of file is reached, or a call fails.
 */
#include "HostPlatform.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "SystemErrors.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <share.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace platform {

namespace {

#ifdef _WIN32
using StatBuf = struct _stati64;
// The sharing asked for, which _open alone would widen to read and write.
int HostOpen(const char* path, int flags, std::uint32_t share) {
  const bool read = (share & kFileShareRead) != 0, write = (share & kFileShareWrite) != 0;
  // Both kinds of sharing deny nothing, read alone denies writers, write alone denies readers, and
  // neither denies both.
  const int deny = read && write ? _SH_DENYNO : read ? _SH_DENYWR : write ? _SH_DENYRD : _SH_DENYRW;
  // _O_BINARY keeps the runtime from translating line ends, so counts match the bytes on disk;
  // 0666 matters only when the open creates the file.
  return ::_sopen(path, flags | _O_BINARY, deny, 0666);
}
int HostFstat(int fd, StatBuf* st) { return ::_fstati64(fd, st); }
int HostStat(const char* path, StatBuf* st) { return ::_stati64(path, st); }
long long HostSeek(int fd, long long pos, int whence) { return ::_lseeki64(fd, pos, whence); }
int HostRead(int fd, void* buffer, unsigned count) { return ::_read(fd, buffer, count); }
int HostWrite(int fd, const void* buffer, unsigned count) { return ::_write(fd, buffer, count); }
int HostClose(int fd) { return ::_close(fd); }
int HostSync(int fd) { return ::_commit(fd); }
int HostUnlink(const char* path) { return ::_unlink(path); }
bool IsDirectory(const StatBuf& st) { return (st.st_mode & _S_IFDIR) != 0; }
// Zero, so CreateFileA's starting flags add nothing on Windows.
constexpr int kCloseOnExec = 0;
#else
using StatBuf = struct stat;
// No share modes here: a POSIX open never keeps others out.
int HostOpen(const char* path, int flags, std::uint32_t) { return ::open(path, flags, 0666); }
int HostFstat(int fd, StatBuf* st) { return ::fstat(fd, st); }
int HostStat(const char* path, StatBuf* st) { return ::stat(path, st); }
long long HostSeek(int fd, long long pos, int whence) { return ::lseek(fd, pos, whence); }
// read and write return ssize_t, and long keeps a negative result for the n < 0 tests in ReadFile
// and WriteFile.
long HostRead(int fd, void* buffer, unsigned count) { return ::read(fd, buffer, count); }
long HostWrite(int fd, const void* buffer, unsigned count) { return ::write(fd, buffer, count); }
int HostClose(int fd) { return ::close(fd); }
int HostSync(int fd) { return ::fsync(fd); }
int HostUnlink(const char* path) { return ::unlink(path); }
bool IsDirectory(const StatBuf& st) { return S_ISDIR(st.st_mode); }
// Keeps descriptors from passing into programs this process starts with exec.
constexpr int kCloseOnExec = O_CLOEXEC;
#endif

// Descriptors travel in the handle; kInvalidHandle never collides with one.
int Fd(THandle h) { return static_cast<int>(h); }

// One step of a read or write: the host may hand over fewer bytes than asked
// (signals, pipes); the Win32 contract is "all, or end of file, or failure".
constexpr unsigned kMaxStep = 1u << 30;

}  // namespace

// Several errno values share one code: ENOSPC and EFBIG both give kErrorDiskFull, and any unlisted
// value, EAGAIN for one, falls to kErrorGenFailure.
std::uint32_t Win32CodeForErrno(int hostErrno) {
  switch (hostErrno) {
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EROFS: return kErrorWriteProtect;
    case EBUSY: return kErrorSharingViolation;
    case EEXIST: return kErrorFileExists;
    case EINVAL: return kErrorInvalidParameter;
    case ENOSPC:
    case EFBIG: return kErrorDiskFull;
    case ENAMETOOLONG: return kErrorFilenameTooLong;
    case EIO: return kErrorIoDevice;
    default: return kErrorGenFailure;
  }
}

// Takes errno as already read and stores both the mapped code and the host's message for
// LastErrorText.
void HostPlatform::SetError(int hostErrno) {
  lastError_ = Win32CodeForErrno(hostErrno);
  lastText_ = std::strerror(hostErrno);
}

// For failures this code finds itself rather than the host: the text is empty unless the caller
// sets lastText_ afterwards, as CreateFileA does.
void HostPlatform::SetErrorCode(std::uint32_t code) {
  lastError_ = code;
  lastText_ = "";
}

std::uint32_t HostPlatform::GetModuleFileNameA(char* buffer, std::uint32_t size) {
  // Zero size returns 0 at once and leaves the buffer and the last error untouched, since not even
  // the terminator fits.
  if (size == 0) return 0;
#ifdef _WIN32
  return ::GetModuleFileNameA(nullptr, buffer, size);
#else
  // readlink writes no terminating zero and may fill all size bytes, hence the checks below.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, size);
  if (n < 0) {
    SetError(errno);
    return 0;
  }
  // Truncated like the Win32 call: size characters, the last one a zero.
  if (static_cast<std::uint32_t>(n) >= size) {
    // Example: size 8 and a 20-character path: readlink fills 8 bytes, n is 8, byte 7 becomes zero
    // and 8 is returned.
    buffer[size - 1] = '\0';
    SetErrorCode(kErrorInsufficientBuffer);
    return size;
  }
  // n is at most size - 1 here, so the zero fits.
  buffer[n] = '\0';
  return static_cast<std::uint32_t>(n);
#endif
}

bool HostPlatform::Exists(const char* path) {
  StatBuf st;
  // Any stat failure gives false, not only absence (EACCES, say); the last error tells which.
  if (HostStat(path, &st) != 0) {
    SetError(errno);
    return false;
  }
  return true;
}

bool HostPlatform::DeleteFileA(const char* path) {
  if (HostUnlink(path) != 0) {
    SetError(errno);
    return false;
  }
  return true;
}

THandle HostPlatform::CreateFileA(const char* path, std::uint32_t access, std::uint32_t share,
                                  std::uint32_t disposition, std::uint32_t) {
  // Access picks the open mode: read and write give O_RDWR, write alone O_WRONLY, anything else,
  // zero access included, O_RDONLY.
  int flags = kCloseOnExec;
  const bool read = (access & kGenericRead) != 0;
  const bool write = (access & kGenericWrite) != 0;
  if (read && write)
    flags |= O_RDWR;
  else if (write)
    flags |= O_WRONLY;
  else
    flags |= O_RDONLY;
  // kCreateNew fails with EEXIST, mapped to kErrorFileExists, when the path exists; an unknown
  // disposition fails before anything is opened.
  switch (disposition) {
    case kCreateNew: flags |= O_CREAT | O_EXCL; break;
    case kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case kOpenExisting: break;
    case 4: flags |= O_CREAT; break;  // OPEN_ALWAYS
    case 5: flags |= O_TRUNC; break;  // TRUNCATE_EXISTING
    default: SetErrorCode(kErrorInvalidParameter); return kInvalidHandle;
  }
  const int fd = HostOpen(path, flags, share);
  if (fd < 0) {
    SetError(errno);
    return kInvalidHandle;
  }
  // Windows refuses to open a folder as a file; so does this backend, rather
  // than failing later at the first read.
  StatBuf st;
  // The descriptor is closed before returning, so a refused folder keeps nothing open; a failing
  // fstat takes the same path.
  if (HostFstat(fd, &st) != 0 || IsDirectory(st)) {
    HostClose(fd);
    SetErrorCode(kErrorAccessDenied);
    lastText_ = "Is a directory";
    return kInvalidHandle;
  }
  // The descriptor becomes the handle; Fd undoes this cast.
  return static_cast<THandle>(fd);
}

bool HostPlatform::ReadFile(THandle file, void* buffer, std::uint32_t count, std::uint32_t& done) {
  done = 0;
  auto* out = static_cast<unsigned char*>(buffer);
  while (done < count) {
    // Steps are capped at kMaxStep so each fits the host call's count and result: 3 GiB takes
    // three 1 GiB reads.
    const unsigned step = count - done < kMaxStep ? count - done : kMaxStep;
    const auto n = HostRead(Fd(file), out + done, step);
    if (n < 0) {
      // A signal interrupted the call: retry the same step.
      if (errno == EINTR) continue;
      SetError(errno);
      return false;
    }
    if (n == 0) break;  // end of file: a short count, not a failure
    done += static_cast<std::uint32_t>(n);
  }
  return true;
}

bool HostPlatform::WriteFile(THandle file, const void* buffer, std::uint32_t count,
                             std::uint32_t& done) {
  done = 0;
  const auto* in = static_cast<const unsigned char*>(buffer);
  while (done < count) {
    const unsigned step = count - done < kMaxStep ? count - done : kMaxStep;
    const auto n = HostWrite(Fd(file), in + done, step);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetError(errno);
      return false;
    }
    // A write that moves nothing would otherwise loop forever, so it is reported as a full disk.
    if (n == 0) {
      SetError(ENOSPC);
      return false;
    }
    done += static_cast<std::uint32_t>(n);
  }
  return true;
}

std::uint32_t HostPlatform::SetFilePointer(THandle file, std::int32_t distance,
                                           std::uint32_t method) {
  int whence;
  switch (method) {
    case kFileBegin: whence = SEEK_SET; break;
    case kFileCurrent: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: SetErrorCode(kErrorInvalidParameter); return kInvalidSetFilePointer;
  }
  // Checked before the host call, since only a negative offset from the start is known to be out
  // of range without the current position.
  if (method == kFileBegin && distance < 0) {
    SetErrorCode(kErrorNegativeSeek);
    return kInvalidSetFilePointer;
  }
  const long long pos = HostSeek(Fd(file), distance, whence);
  if (pos < 0) {
    SetError(errno);
    return kInvalidSetFilePointer;
  }
  return static_cast<std::uint32_t>(pos);
}

std::uint32_t HostPlatform::GetFileSize(THandle file) {
  // FileSize64 has already set the error on failure.
  const std::int64_t size = FileSize64(file);
  if (size < 0) return kInvalidFileSize;
  SetErrorCode(0);  // an all-ones low part of a large file is not a failure
  return static_cast<std::uint32_t>(size);
}

std::int64_t HostPlatform::FileSize64(THandle file) {
  StatBuf st;
  if (HostFstat(Fd(file), &st) != 0) {
    SetError(errno);
    return -1;
  }
  return static_cast<std::int64_t>(st.st_size);
}

bool HostPlatform::Flush(THandle file) {
  if (HostSync(Fd(file)) != 0) {
    SetError(errno);
    return false;
  }
  return true;
}

bool HostPlatform::CloseHandle(THandle handle) {
  // Checked first so the invalid value never reaches close as a descriptor.
  if (handle == kInvalidHandle) {
    SetErrorCode(kErrorInvalidHandle);
    return false;
  }
  if (HostClose(Fd(handle)) != 0) {
    SetError(errno);
    return false;
  }
  return true;
}

bool HostPlatform::MoveReplacing(const char* from, const char* to) {
#ifdef _WIN32
  if (!::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    SetErrorCode(::GetLastError());
    return false;
  }
#else
  // On POSIX rename replaces an existing target in one step.
  if (std::rename(from, to) != 0) {
    SetError(errno);
    return false;
  }
#endif
  return true;
}

bool HostPlatform::FlushFolder(const char* path) {
#ifdef _WIN32
  (void)path;  // MoveReplacing's MOVEFILE_WRITE_THROUGH already did it
  return true;
#else
  // O_DIRECTORY makes the open fail unless path names a folder.
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    SetError(errno);
    return false;
  }
  // Some file systems cannot sync a folder and say so with EINVAL: nothing
  // more can be done there.
  const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
  // Saved before close, which may change errno.
  const int error = errno;
  ::close(fd);
  if (!synced) SetError(error);
  return synced;
#endif
}

bool HostPlatform::IdentityOf(const char* path, FileIdentity& id) {
#ifdef _WIN32
  // The C runtime's stat has no file index on Windows: ask the system.
  const HANDLE h = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    SetErrorCode(::GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
  if (!ok) SetErrorCode(::GetLastError());
  ::CloseHandle(h);
  if (!ok) return false;
  id.device = info.dwVolumeSerialNumber;
  // Example: index high 1 and low 2 give 0x100000002.
  id.file = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return true;
#else
  StatBuf st;
  if (HostStat(path, &st) != 0) {
    SetError(errno);
    return false;
  }
  // The device and inode pair names one file here, as volume serial and file index do on Windows.
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.file = static_cast<std::uint64_t>(st.st_ino);
  return true;
#endif
}

}  // namespace platform
