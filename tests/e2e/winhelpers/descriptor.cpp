// Renders the security descriptor that the loader core gives its private
// folder, made on the real platform for the current user, as the system
// reads it: the SDDL of owner, group and DACL, and whether the system finds
// it valid. Also the process user's SID, to compare. Wine does not keep a
// folder's descriptor (it keeps the Unix mode bits that follow from it), so
// this is where its exact form is seen.
//   E2E_RECORD  file to write: "valid" or "invalid", a zero byte, the SDDL,
//               a zero byte, the user's SID, a zero byte, "elevated" or
//               "limited" (the token's TokenElevation), a zero byte, the
//               token's owner's SID (TokenOwner), a zero byte
#include <windows.h>
#include <sddl.h>

#include <string>

#include "core/PrivateFolder.h"
#include "platform/Win32Platform.h"

int main() {
  platform::Win32Platform win32;
  core::TPrivateFolderDescriptor d;
  core::MakePrivateFolderDescriptor(win32, d);
  std::string out = IsValidSecurityDescriptor(d.bytes) ? "valid" : "invalid";
  out.push_back('\0');
  char* text = nullptr;
  const SECURITY_INFORMATION what =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorA(d.bytes, SDDL_REVISION_1, what, &text,
                                                           nullptr)) {
    out += text;
    LocalFree(text);
  }
  out.push_back('\0');
  HANDLE token = nullptr;
  alignas(8) BYTE user[128];
  DWORD n = 0;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
      GetTokenInformation(token, TokenUser, user, sizeof user, &n) &&
      ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &text)) {
    out += text;
    LocalFree(text);
  }
  out.push_back('\0');
  TOKEN_ELEVATION elevation{};
  const bool elevated =
      token && GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &n) &&
      elevation.TokenIsElevated != 0;
  out += elevated ? "elevated" : "limited";
  out.push_back('\0');
  alignas(8) BYTE owner[128];
  if (token && GetTokenInformation(token, TokenOwner, owner, sizeof owner, &n) &&
      ConvertSidToStringSidA(reinterpret_cast<TOKEN_OWNER*>(owner)->Owner, &text)) {
    out += text;
    LocalFree(text);
  }
  out.push_back('\0');
  if (token) CloseHandle(token);
  char record[MAX_PATH];
  if (!GetEnvironmentVariableA("E2E_RECORD", record, sizeof record)) return 2;
  HANDLE h =
      CreateFileA(record, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 2;
  DWORD done = 0;
  const BOOL ok = WriteFile(h, out.data(), static_cast<DWORD>(out.size()), &done, nullptr);
  CloseHandle(h);
  return ok && done == out.size() ? 0 : 2;
}
