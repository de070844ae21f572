// The private folder the setup program is extracted into: new, named by the
// loader, open to the current user, SYSTEM and Administrators only. The
// program's own folder is searched first for the libraries it imports, so a
// shared temporary folder would let anyone who can write there plant one.
#pragma once

#include <cstddef>
#include <string>

#include "FailureFlow.h"
#include "platform/Platform.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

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
  bool elevated = false;  // the token's, as read for the descriptor
};

// The descriptor described below, for the current process token. Raises as
// CreatePrivateFolder does when the token cannot be read.
void MakePrivateFolderDescriptor(platform::Platform& p, TPrivateFolderDescriptor& out);

// The private folder as the loader holds it, from its creation until it is
// removed: open as a folder without delete sharing, so that nobody can
// rename, replace or delete it (nor, on Windows, a folder above it) while
// the handle is open, and known by what names it among all files.
struct TPrivateFolder {
  std::string path;  // without a trailing backslash
  platform::THandle handle = platform::kInvalidHandle;
  platform::TFileInformation identity{};
  // Made by an elevated process: the user's own processes, which can
  // rename it once it is let go, must not choose what the path names then.
  bool elevated = false;
};

// Creates a new folder kTempFilePrefix + "-XXXXXXXX.tmp" (eight upper-case
// hex digits from RtlGenRandom) in `parent`, a path that ends in a
// backslash, and opens it as OpenHeldFolder does. An existing name is never
// used: on "already exists" or "access denied" (a folder of that name being
// deleted) the next one is tried, up to kPrivateFolderAttempts in all. Its
// security descriptor has no owner or group (the system gives the
// creator's) and a protected DACL that grants FILE_ALL_ACCESS, inherited by
// files and folders inside, to the current user (from the process token;
// left out when the process is elevated, so that the user's other
// processes cannot write there, and the token's owner granted instead
// unless it is SYSTEM or Administrators), SYSTEM and Administrators. Every
// failure raises the temporary-file failure with the system's code (a
// fixed one, ERROR_INTERNAL_ERROR, for RtlGenRandom; ERROR_DIRECTORY when
// what was opened at the name is not a plain folder). A folder made
// but not opened is removed again; one that was opened and found to be
// something else is left alone, as it is not the loader's.
TPrivateFolder CreatePrivateFolder(platform::Platform& p, const std::string& parent);

// Opens the folder at `path` for listing, sharing reading and writing but
// not deletion, as a folder and without following a reparse point, and
// checks that it is a folder and not a reparse point. Returns the handle
// with `identity` filled, or kInvalidHandle with `code` set (the system's,
// or ERROR_DIRECTORY when it is not a plain folder) and nothing open.
platform::THandle OpenHeldFolder(platform::Platform& p, const char* path,
                                 platform::TFileInformation& identity, std::uint32_t& code);

// Whether the process token `token` is elevated; false on systems before
// TokenElevation, where a process runs with its user's whole token.
bool IsElevated(platform::Platform& p, platform::THandle token);

// Whether two identities name the same file.
bool SameFile(const platform::TFileInformation& a, const platform::TFileInformation& b);

// A new name for the program's file in `folder`: kTempFilePrefix, eight
// upper-case hex digits from RtlGenRandom, ".tmp". Nobody outside the
// folder can list it, so nobody can plant a file under it elsewhere. Raises
// the temporary-file failure with ERROR_INTERNAL_ERROR when there is no
// random number.
std::string ProgramPathIn(platform::Platform& p, const TPrivateFolder& folder);

// Whether the owner of what `folder` opened is the owner of what `file`
// opened, a file this process has just made: so a folder that another
// process put at the private folder's name the instant after it was made
// (its owner is the user, never an elevated token's Administrators) is
// told from the loader's own. False with `code` set when it is not, or when
// an owner cannot be read (the system's code, or ERROR_INVALID_SID for an
// answer that holds none).
bool OwnedAlike(platform::Platform& p, platform::THandle folder, platform::THandle file,
                std::uint32_t& code);

}  // namespace LOADER_CORE_FLOW
}  // namespace core
