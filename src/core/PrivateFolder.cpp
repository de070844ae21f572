#include "PrivateFolder.h"

#include <cstdint>
#include <cstring>

#include "ErrorReport.h"
#include "platform/SystemErrors.h"

namespace core {

namespace {

// The descriptor around the user's SID, which goes between the two parts:
// revision 1; SE_SELF_RELATIVE | SE_DACL_PROTECTED | SE_DACL_PRESENT; no
// owner, group or SACL; the DACL at 20: revision 2, its size (patched), three
// entries. Each entry: ACCESS_ALLOWED_ACE, OBJECT_INHERIT_ACE |
// CONTAINER_INHERIT_ACE, its size (the user's patched), FILE_ALL_ACCESS
// (0x001F01FF), the SID: the user's, then S-1-5-18 (SYSTEM) and S-1-5-32-544
// (Administrators).
constexpr unsigned char kHead[] = {
    1, 0, 0x04, 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0,  // header
    2, 0, 0, 0, 3, 0, 0, 0,                                              // ACL
    0, 3, 0, 0, 0xFF, 0x01, 0x1F, 0};                                     // user's ACE
constexpr unsigned char kTail[] = {
    0, 3, 20, 0, 0xFF, 0x01, 0x1F, 0, 1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0,
    0, 3, 24, 0, 0xFF, 0x01, 0x1F, 0, 1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
constexpr std::size_t kAclSizeAt = 22, kUserAceSizeAt = 30;

static_assert(sizeof TPrivateFolderDescriptor{}.bytes == sizeof kHead + kMaxSid + sizeof kTail);

struct Sid {
  unsigned char bytes[kMaxSid];
  std::uint32_t length;
};

// The current user's SID from the process token.
Sid CurrentUserSid(platform::Platform& p) {
  platform::THandle token = 0;
  if (!p.OpenProcessToken(platform::kTokenQuery, token))
    FailWithSystemError(p, kTempFileFailedText);
  // TOKEN_USER: a pointer to the SID, its attributes, then (in practice)
  // the SID itself; room for the longest SID there is.
  alignas(8) unsigned char buffer[16 + kMaxSid];
  std::uint32_t returned = 0;
  const bool ok =
      p.GetTokenInformation(token, platform::kTokenUser, buffer, sizeof buffer, returned);
  const std::uint32_t code = ok ? 0 : p.GetLastError();
  p.CloseHandle(token);  // only queried: a failed close loses nothing
  if (!ok) FailWithSystemCode(p, kTempFileFailedText, code);

  // The SID is read only where the buffer holds it, whatever the pointer
  // says: revision 1, at most 15 sub-authorities, all of it returned.
  std::uintptr_t address = 0;
  std::memcpy(&address, buffer, sizeof address);
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(buffer);
  const std::size_t filled = returned < sizeof buffer ? returned : sizeof buffer;
  Sid sid;
  if (address >= start && address - start + 8 <= filled) {
    const std::size_t offset = address - start;
    const unsigned char* at = buffer + offset;
    sid.length = 8 + 4 * std::uint32_t{at[1]};
    if (at[0] == 1 && at[1] <= 15 && offset + sid.length <= filled) {
      std::memcpy(sid.bytes, at, sid.length);
      return sid;
    }
  }
  FailWithSystemCode(p, kTempFileFailedText, platform::kErrorInvalidSid);
}

}  // namespace

void MakePrivateFolderDescriptor(platform::Platform& p, TPrivateFolderDescriptor& out) {
  const Sid user = CurrentUserSid(p);
  std::memcpy(out.bytes, kHead, sizeof kHead);
  std::memcpy(out.bytes + sizeof kHead, user.bytes, user.length);
  std::memcpy(out.bytes + sizeof kHead + user.length, kTail, sizeof kTail);
  const std::uint32_t aceSize = 8 + user.length;
  const std::uint32_t aclSize = sizeof kHead - 20 + user.length + sizeof kTail;
  out.bytes[kAclSizeAt] = static_cast<unsigned char>(aclSize);  // below 256
  out.bytes[kUserAceSizeAt] = static_cast<unsigned char>(aceSize);
}

std::string CreatePrivateFolder(platform::Platform& p, const std::string& parent) {
  TPrivateFolderDescriptor descriptor;
  MakePrivateFolderDescriptor(p, descriptor);
  // Distinct for processes started in the same tick; each retry steps a
  // full-period generator, so no name comes twice.
  std::uint32_t number = p.GetTickCount() ^ (p.GetCurrentProcessId() * 0x9E3779B1u);
  // Made whole before the first folder, and returned by a move: nothing
  // that could run out of memory once a folder exists that only this holds.
  std::string folder = parent + kTempFilePrefix + "-XXXXXXXX.tmp";
  // The digits follow the prefix and its '-'.
  char* const digits = &folder[parent.size() + sizeof kTempFilePrefix];
  for (int attempt = 1;; ++attempt) {
    for (int i = 0; i < 8; ++i) digits[i] = "0123456789ABCDEF"[(number >> (28 - 4 * i)) & 0xF];
    if (p.CreateDirectoryA(folder.c_str(), descriptor.bytes)) return folder;
    const std::uint32_t code = p.GetLastError();
    if (code != platform::kErrorAlreadyExists || attempt == kPrivateFolderAttempts)
      FailWithSystemCode(p, kTempFileFailedText, code);
    number = number * 1664525u + 1013904223u;
  }
}

}  // namespace core
