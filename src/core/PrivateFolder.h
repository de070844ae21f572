// The private folder the setup program is extracted into: new, named by the
// loader, open to the current user, SYSTEM and Administrators only. The
// program's own folder is searched first for the libraries it imports, so a
// shared temporary folder would let anyone who can write there plant one.
#pragma once

#include <cstddef>
#include <string>

#include "FailureFlow.h"
#include "platform/Platform.h"

namespace core::inline LOADER_CORE_FLOW {

// The start of every name the loader makes in the temporary folder.
inline constexpr char kTempFilePrefix[] = "LDQ";

// Names tried before giving up; each is new or refused by the system.
constexpr int kPrivateFolderAttempts = 100;

// A SID of 15 sub-authorities, the most there can be.
constexpr std::size_t kMaxSid = 8 + 4 * 15;

// The folder's security descriptor in self-relative form, held in place:
// made before the folder, it needs no memory that could run out.
struct TPrivateFolderDescriptor {
  alignas(4) unsigned char bytes[28 + 8 + kMaxSid + 44];
};

// The descriptor described below, for the current process token. Raises as
// CreatePrivateFolder does when the token cannot be read.
void MakePrivateFolderDescriptor(platform::Platform& p, TPrivateFolderDescriptor& out);

// Creates a new folder kTempFilePrefix + "-XXXXXXXX.tmp" (eight upper-case
// hex digits from RtlGenRandom) in `parent`, a path that ends in a
// backslash, and returns its path without a trailing backslash. An existing
// name is never used: on "already exists" or "access denied" (a folder of
// that name being deleted) the next one is tried, up to
// kPrivateFolderAttempts in all. Its security descriptor has no owner or
// group (the system gives the creator's) and a protected DACL that grants
// FILE_ALL_ACCESS, inherited by files and folders inside, to the current
// user (from the process token; left out when the process is elevated, so
// that the user's other processes cannot write there, and the token's owner
// granted instead unless it is SYSTEM or Administrators), SYSTEM and
// Administrators. Every failure raises the temporary-file failure with the
// system's code (a fixed one, ERROR_INTERNAL_ERROR, for RtlGenRandom).
std::string CreatePrivateFolder(platform::Platform& p, const std::string& parent);

}  // namespace core
