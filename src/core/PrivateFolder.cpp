#include "PrivateFolder.h"

#include <cstdint>
#include <cstring>

#include "ErrorReport.h"
#include "platform/SystemErrors.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

namespace {

// The descriptor: revision 1; SE_SELF_RELATIVE | SE_DACL_PROTECTED |
// SE_DACL_PRESENT; no owner, group or SACL; the DACL at 20: revision 2, its
// size and its entry count (both patched). Each entry: ACCESS_ALLOWED_ACE,
// OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, its size, FILE_ALL_ACCESS
// (0x001F01FF), then the SID: the user's first unless the process is
// elevated, then S-1-5-18 (SYSTEM) and S-1-5-32-544 (Administrators).
constexpr unsigned char kHeader[] = {1, 0, 0x04, 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0, 0, 20,   0,    0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
constexpr unsigned char kUserAceHead[] = {0, 3, 0, 0, 0xFF, 0x01, 0x1F, 0};
constexpr unsigned char kSystemAndAdministrators[] = {
    0,  3, 20,   0,    0xFF, 0x01, 0x1F, 0, 1, 1, 0, 0, 0, 0, 0,  5, 18, 0, 0,    0, 0, 3,
    24, 0, 0xFF, 0x01, 0x1F, 0,    1,    2, 0, 0, 0, 0, 0, 5, 32, 0, 0,  0, 0x20, 2, 0, 0};
constexpr std::size_t kAclAt = 20, kAclSizeAt = 22, kAceCountAt = 24, kAceSizeAt = 2;

static_assert(sizeof TPrivateFolderDescriptor{}.bytes ==
              sizeof kHeader + sizeof kUserAceHead + kMaxSid + sizeof kSystemAndAdministrators);

constexpr unsigned char kSystemSid[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
constexpr unsigned char kAdministratorsSid[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};

// Room for a descriptor with an owner only, however long its SID.
constexpr std::size_t kOwnerQuerySize = 20 + kMaxSid + 12;

struct Sid {
  unsigned char bytes[kMaxSid];
  std::uint32_t length;
  template <std::size_t N>
  bool Is(const unsigned char (&other)[N]) const {
    return length == N && std::memcmp(bytes, other, N) == 0;
  }
};

// What the descriptor needs of the process token.
struct TokenFacts {
  Sid user;
  bool elevated;
  Sid owner;  // read only when elevated
};

}  // namespace

// Systems before TokenElevation refuse the query: there a process runs with
// its user's whole token, so no process of the same user lacks what this
// one has, and the user's entry stays.
bool IsElevated(platform::Platform& p, platform::THandle token) {
  std::uint32_t elevation = 0, returned = 0;
  return p.GetTokenInformation(token, platform::kTokenElevation, &elevation, sizeof elevation,
                               returned) &&
         returned == sizeof elevation && elevation != 0;
}

namespace {

// Copies the SID of a token record that begins with a pointer to it
// (TOKEN_USER, TOKEN_OWNER). False with `code` set when the query fails or
// its answer does not hold a SID.
bool QuerySid(platform::Platform& p, platform::THandle token, std::uint32_t infoClass, Sid& sid,
              std::uint32_t& code) {
  // The record, then (in practice) the SID itself; room for the longest
  // SID there is.
  alignas(8) unsigned char buffer[16 + kMaxSid];
  std::uint32_t returned = 0;
  if (!p.GetTokenInformation(token, infoClass, buffer, sizeof buffer, returned)) {
    code = p.GetLastError();
    return false;
  }
  // The SID is read only where the buffer holds it, whatever the pointer
  // says: revision 1, at most 15 sub-authorities, all of it returned.
  std::uintptr_t address = 0;
  std::memcpy(&address, buffer, sizeof address);
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(buffer);
  const std::size_t filled = returned < sizeof buffer ? returned : sizeof buffer;
  if (address >= start && address - start + 8 <= filled) {
    const std::size_t offset = address - start;
    const unsigned char* at = buffer + offset;
    sid.length = 8 + 4 * std::uint32_t{at[1]};
    if (at[0] == 1 && at[1] <= 15 && offset + sid.length <= filled) {
      std::memcpy(sid.bytes, at, sid.length);
      return true;
    }
  }
  code = platform::kErrorInvalidSid;
  return false;
}

// The current user's SID and elevation from the process token, and when
// elevated, the token's owner.
TokenFacts ReadToken(platform::Platform& p) {
  platform::THandle token = 0;
  if (!p.OpenProcessToken(platform::kTokenQuery, token))
    FailWithSystemError(p, kTempFileFailedText);
  TokenFacts facts;
  std::uint32_t code = 0;
  bool ok = QuerySid(p, token, platform::kTokenUser, facts.user, code);
  facts.elevated = ok && IsElevated(p, token);
  if (facts.elevated) ok = QuerySid(p, token, platform::kTokenOwner, facts.owner, code);
  p.CloseHandle(token);  // only queried: a failed close loses nothing
  if (!ok) FailWithSystemCode(p, kTempFileFailedText, code);
  return facts;
}

// Writes eight upper-case hex digits of a number from the system's
// cryptographic source: a name that nobody else can foresee, and so cannot
// make first.
void RandomDigits(platform::Platform& p, char* digits) {
  unsigned char random[4];
  // Its failure sets no error code that could be read afterwards.
  if (!p.RtlGenRandom(random, sizeof random))
    FailWithSystemCode(p, kTempFileFailedText, platform::kErrorInternalError);
  const std::uint32_t number = std::uint32_t{random[0]} | std::uint32_t{random[1]} << 8 |
                               std::uint32_t{random[2]} << 16 | std::uint32_t{random[3]} << 24;
  for (int i = 0; i < 8; ++i) digits[i] = "0123456789ABCDEF"[(number >> (28 - 4 * i)) & 0xF];
}

// The owner SID of a self-relative descriptor that GetKernelObjectSecurity
// wrote into `sd` (zero beyond what it wrote); false when it holds none.
bool OwnerOf(const unsigned char (&sd)[kOwnerQuerySize], Sid& owner) {
  std::uint32_t at = 0;
  std::memcpy(&at, sd + 4, sizeof at);
  if (sd[0] != 1 || at < 20 || at > sizeof sd - 8) return false;
  owner.length = 8 + 4 * std::uint32_t{sd[at + 1]};
  if (sd[at] != 1 || sd[at + 1] > 15 || at + owner.length > sizeof sd) return false;
  std::memcpy(owner.bytes, sd + at, owner.length);
  return true;
}

}  // namespace

void MakePrivateFolderDescriptor(platform::Platform& p, TPrivateFolderDescriptor& out) {
  const TokenFacts token = ReadToken(p);
  out.elevated = token.elevated;
  unsigned char* const bytes = out.bytes;
  std::size_t used = 0;
  auto append = [&](const void* from, std::size_t n) {
    std::memcpy(bytes + used, from, n);
    used += n;
  };
  append(kHeader, sizeof kHeader);
  unsigned char aces = 2;
  // Elevated, the user's SID would let the same user's processes that are
  // not elevated into the folder, to plant a library beside the program.
  // The token's owner goes in instead when SYSTEM and Administrators do not
  // cover it (an elevated token outside Administrators, such as a Backup
  // Operator's): it owns the folder, so it could grant itself access anyway.
  const Sid* first = &token.user;
  if (token.elevated)
    first =
        token.owner.Is(kSystemSid) || token.owner.Is(kAdministratorsSid) ? nullptr : &token.owner;
  if (first) {
    const std::size_t aceAt = used;
    append(kUserAceHead, sizeof kUserAceHead);
    append(first->bytes, first->length);
    bytes[aceAt + kAceSizeAt] = static_cast<unsigned char>(used - aceAt);  // below 256
    ++aces;
  }
  append(kSystemAndAdministrators, sizeof kSystemAndAdministrators);
  bytes[kAclSizeAt] = static_cast<unsigned char>(used - kAclAt);  // below 256
  bytes[kAceCountAt] = aces;
}

TPrivateFolder CreatePrivateFolder(platform::Platform& p, const std::string& parent) {
  TPrivateFolderDescriptor descriptor;
  MakePrivateFolderDescriptor(p, descriptor);
  // Made whole before the first folder, and returned by a move: nothing
  // that could run out of memory once a folder exists that only this holds.
  TPrivateFolder made{parent + kTempFilePrefix + "-XXXXXXXX.tmp"};
  made.elevated = descriptor.elevated;
  // The digits follow the prefix and its '-'.
  char* const digits = &made.path[parent.size() + sizeof kTempFilePrefix];
  for (int attempt = 1;; ++attempt) {
    RandomDigits(p, digits);
    if (p.CreateDirectoryA(made.path.c_str(), descriptor.bytes)) break;
    const std::uint32_t code = p.GetLastError();
    // A name in use, or a folder of that name still being deleted: the next.
    const bool taken =
        code == platform::kErrorAlreadyExists || code == platform::kErrorAccessDenied;
    if (!taken || attempt == kPrivateFolderAttempts)
      FailWithSystemCode(p, kTempFileFailedText, code);
  }
  std::uint32_t code = 0;
  made.handle = OpenHeldFolder(p, made.path.c_str(), made.identity, code);
  if (made.handle == platform::kInvalidHandle) {
    // Not opened: still the folder just made, or an empty one put in its
    // place, which is no loss. Something else there is not touched.
    if (code != platform::kErrorDirectory) p.RemoveDirectoryA(made.path.c_str());
    FailWithSystemCode(p, kTempFileFailedText, code);
  }
  return made;
}

platform::THandle OpenHeldFolder(platform::Platform& p, const char* path,
                                 platform::TFileInformation& identity, std::uint32_t& code) {
  // Listing takes part in share checks, so the missing delete sharing keeps
  // everyone else from renaming or deleting the folder; a handle with
  // attribute access only would not. Reading the owner needs READ_CONTROL.
  // No delete access: a file moved into the folder opens the folder as its
  // new parent without delete sharing, and the setup program may do that.
  // Attribute reads, which GetFileInformationByHandle needs on Windows
  // (Wine does not check), take no part in share checks.
  const platform::THandle h = p.CreateFileA(
      path, platform::kFileListDirectory | platform::kFileReadAttributes | platform::kReadControl,
      platform::kFileShareRead | platform::kFileShareWrite, platform::kOpenExisting,
      platform::kFileFlagBackupSemantics | platform::kFileFlagOpenReparsePoint);
  if (h == platform::kInvalidHandle) {
    code = p.GetLastError();
    return h;
  }
  if (!p.GetFileInformationByHandle(h, identity))
    code = p.GetLastError();
  else if ((identity.attributes &
            (platform::kFileAttributeDirectory | platform::kFileAttributeReparsePoint)) !=
           platform::kFileAttributeDirectory)
    code = platform::kErrorDirectory;
  else
    return h;
  p.CloseHandle(h);  // only looked at
  return platform::kInvalidHandle;
}

bool SameFile(const platform::TFileInformation& a, const platform::TFileInformation& b) {
  return a.volumeSerialNumber == b.volumeSerialNumber && a.fileIndexHigh == b.fileIndexHigh &&
         a.fileIndexLow == b.fileIndexLow;
}

std::string ProgramPathIn(platform::Platform& p, const TPrivateFolder& folder) {
  std::string path = folder.path + "\\" + kTempFilePrefix + "XXXXXXXX.tmp";
  RandomDigits(p, &path[folder.path.size() + sizeof kTempFilePrefix]);
  return path;
}

bool OwnedAlike(platform::Platform& p, platform::THandle folder, platform::THandle file,
                std::uint32_t& code) {
  Sid owners[2];
  const platform::THandle handles[2] = {folder, file};
  for (int i = 0; i < 2; ++i) {
    alignas(4) unsigned char sd[kOwnerQuerySize] = {};
    std::uint32_t needed = 0;
    if (!p.GetKernelObjectSecurity(handles[i], platform::kOwnerSecurityInformation, sd, sizeof sd,
                                   needed)) {
      code = p.GetLastError();
      return false;
    }
    if (!OwnerOf(sd, owners[i])) {
      code = platform::kErrorInvalidSid;
      return false;
    }
  }
  if (owners[0].length == owners[1].length &&
      std::memcmp(owners[0].bytes, owners[1].bytes, owners[0].length) == 0)
    return true;
  code = platform::kErrorAccessDenied;
  return false;
}

}  // namespace LOADER_CORE_FLOW
}  // namespace core
