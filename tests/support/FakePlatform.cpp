/*
 * Simulates the Windows calls made by the loader, the reader and the folder code, over in-memory
 * state that tests set and read directly: files maps paths to bytes, folders holds folder paths,
 * handles_ gives each handle its kind, and open_ keeps a file handle's path, position, access and
 * sharing. Each simulated call goes through Enter, directly or through Fails. Enter records the
 * call's name and argument text in calls and returns the error code a test injected for that
 * overall call number or for that name's nth call. The A and W forms share helpers such as
 * OpenPath, DeletePath, MakeFolder and RemoveFolder, and W paths reach them as keys from PathKey.
 */
#include "FakePlatform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace fake {

namespace {

// Lower-case hex with no prefix, for the argument text recorded with each call: 0x57A7 gives
// "57a7".
std::string Hex(std::uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
  return b;
}

// A null text is recorded and looked up as "(null)" instead of being read.
std::string Str(const char* s) { return s ? std::string(s) : std::string("(null)"); }

// Only a drive letter makes a path absolute: any text whose second character is a colon, such as
// "C:\x", is absolute, and shorter text is relative.
bool IsAbsolute(const std::string& p) { return p.size() >= 2 && p[1] == ':'; }

// Everything before the last backslash: "C:\Temp\a" gives "C:\Temp". A name with no backslash
// gives empty text, which the creating calls look up in folders like any other parent.
std::string ParentOf(const std::string& p) {
  auto cut = p.find_last_of('\\');
  if (cut == std::string::npos) return std::string();
  return p.substr(0, cut);
}

// Writes text with its terminator when it fits, as the A functions that
// report the needed size do; returns the count the system would.
std::uint32_t CopyOut(const std::string& text, char* buffer, std::uint32_t size) {
  // The size counts the terminator. A 5-character text fits a buffer of 6 or more, and 5 is
  // returned; with 5 or less, nothing is written and 6 is returned.
  if (text.size() < size) {
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return static_cast<std::uint32_t>(text.size());
  }
  return static_cast<std::uint32_t>(text.size() + 1);
}

// Copies wide text with its terminator when it fits; returns the count the
// system would (the needed size, terminator included, when it does not).
std::uint32_t CopyOutWide(const std::u16string& text, char16_t* buffer, std::uint32_t size) {
  // The same rule in 16-bit units, shared by the W calls that report a needed size.
  if (text.size() < size) {
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = u'\0';
    return static_cast<std::uint32_t>(text.size());
  }
  return static_cast<std::uint32_t>(text.size() + 1);
}

// The Latin-1 form of wide text when it has one.
std::optional<std::string> Narrow(const std::u16string& wide) {
  std::string out;
  for (char16_t c : wide) {
    // One character above 0xFF empties the whole answer, so a caller looking the name up in files
    // treats it as absent instead of matching part of it.
    if (c > 0xFF) return std::nullopt;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// A high surrogate lies in D800–DBFF and a low one in DC00–DFFF; a valid pair is a high one
// followed by a low one.
bool IsHigh(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

// The ANSI code page's form of wide text: Latin-1 with the best-fit
// look-alikes (when asked) and '?' for the rest, `used` telling whether a
// '?' was written; or UTF-8, a lone surrogate as U+FFFD.
std::string ToAnsi(const std::u16string& text, bool utf8, bool bestFit, bool& used);

}  // namespace

// Each byte is taken unsigned, so 0xE9 becomes U+00E9 rather than a sign-extended value in the
// high range.
std::u16string Widen(const std::string& latin1) {
  std::u16string out;
  for (unsigned char c : latin1) out.push_back(c);
  return out;
}

std::string Utf8(const std::u16string& wide) {
  std::string out;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    std::uint32_t c = wide[i];
    // A high surrogate followed by a low one is joined into one code point, and the index moves
    // past the low half. A lone surrogate falls through and is written as three bytes, as if it
    // were a character.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
    // Worked example: D83D DE00 joins to 0x1F600 and is written as F0 9F 98 80, while U+00E9 is
    // written as C3 A9.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | c >> 12));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | c >> 18));
      out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

namespace {

std::string ToAnsi(const std::u16string& text, bool utf8, bool bestFit, bool& used) {
  used = false;
  // On the UTF-8 page, lone surrogates are replaced by U+FFFD before encoding, so Utf8 never sees
  // one; a valid pair is stepped over whole.
  if (utf8) {
    std::u16string valid = text;
    for (std::size_t i = 0; i < valid.size(); ++i) {
      if (IsHigh(valid[i]) && i + 1 < valid.size() && IsLow(valid[i + 1]))
        ++i;
      else if (IsHigh(valid[i]) || IsLow(valid[i]))
        valid[i] = 0xFFFD;
    }
    return Utf8(valid);
  }
  // Other pages give one byte per unit, so the output is as long as the input. Units up to 0xFF
  // are copied, and four characters have look-alikes when bestFit is set; anything else becomes
  // '?' and sets used. For example, U+0141 U+00F3 gives "L\xF3" with best fit, and "?\xF3" with
  // used set without it.
  std::string out;
  for (char16_t c : text) {
    char b = '?';
    if (c <= 0xFF)
      b = static_cast<char>(c);
    else if (bestFit && c == 0x141)
      b = 'L';
    else if (bestFit && c == 0x17A)
      b = 'z';
    else if (bestFit && c == 0x151)
      b = 'o';
    else if (bestFit && c == 0xFF02)
      b = '"';
    else
      used = true;
    out.push_back(b);
  }
  return out;
}

// The wide form of ANSI text: Latin-1, or UTF-8 (U+FFFD for what is not).
std::u16string FromAnsi(const std::string& text, bool utf8) {
  if (!utf8) return Widen(text);
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the number of continuation bytes: none below 0x80, three from 0xF0, two
    // from 0xE0 and one from 0xC0. A stray continuation byte (0x80–0xBF) gets -1 and is bad.
    const int extra = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    std::uint32_t v = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : extra == 1 ? c & 0x1F : c;
    // A sequence whose last byte would lie past the text is bad, and each following byte must have
    // 10 as its top bits. Example: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9, while a lone C3 at the end
    // gives U+FFFD.
    bool bad = extra < 0 || i + static_cast<std::size_t>(extra) >= text.size();
    for (int k = 1; !bad && k <= extra; ++k) {
      const auto t = static_cast<unsigned char>(text[i + k]);
      bad = (t & 0xC0) != 0x80;
      v = v << 6 | (t & 0x3F);
    }
    // A bad sequence costs one replacement and one byte, so the bytes after its lead are read
    // again as new leads.
    if (bad) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    i += static_cast<std::size_t>(extra) + 1;
    // Code points above U+FFFF are split into a surrogate pair: 0x1F600 gives D83D DE00.
    if (v >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((v - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((v - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(v));
    }
  }
  return out;
}

}  // namespace

// Always uses best fit, the same form WideCharToMultiByte gives with no flags; whether a '?' was
// written is dropped.
std::string FakePlatform::AnsiForm(const std::u16string& wide) const {
  bool used = false;
  return ToAnsi(wide, utf8AnsiCodePage, true, used);
}

// Sets up the default world: five folders, TMP pointing at the temporary folder, and the texts
// FormatMessageA can answer. Tests change these public members before running the code under test.
// The %1 in the last text is handed out as stored.
FakePlatform::FakePlatform() {
  folders = {"C:\\", "C:\\WINDOWS", "C:\\Work", "C:\\Temp", "C:\\Setup"};
  environment["TMP"] = "C:\\Temp";
  systemTexts[platform::kErrorFileNotFound] = "The system cannot find the file specified.\r\n";
  systemTexts[platform::kErrorAccessDenied] = "Access is denied.\r\n";
  systemTexts[platform::kErrorSharingViolation] =
      "The process cannot access the file because it is being used by another process.\r\n";
  systemTexts[platform::kErrorDiskFull] = "There is not enough space on the disk.\r\n";
  systemTexts[platform::kErrorBadExeFormat] = "%1 is not a valid Win32 application.\r\n";
}

// nth counts this name's calls from 1, failed ones included, as Enter numbers them. A second
// request for the same name and nth replaces the code.
void FakePlatform::FailNth(const std::string& name, int nth, std::uint32_t code) {
  failNth_[{name, nth}] = code;
}

// number is a call's 1-based position in calls across all names. Enter checks it before the
// per-name requests, so it wins when both match one call.
void FakePlatform::FailCallNumber(int number, std::uint32_t code) { failNumber_[number] = code; }

// Only ReadFile and WriteFile consult these: the nth such call moves at most count bytes and still
// reports success.
void FakePlatform::ShortNth(const std::string& name, int nth, std::uint32_t count) {
  shortNth_[{name, nth}] = count;
}

// Recorded calls and per-name counts stay as they are, so nth numbering keeps running after a
// clear.
void FakePlatform::ClearFaults() {
  failNth_.clear();
  failNumber_.clear();
  shortNth_.clear();
}

// Fails count calls in a row, starting at nth: FailRun("ReadFile", 2, 3, c) fails the second,
// third and fourth. A count of 0 adds nothing.
void FakePlatform::FailRun(const std::string& name, int nth, int count, std::uint32_t code) {
  for (int i = 0; i < count; ++i) FailNth(name, nth + i, code);
}

std::vector<std::string> FakePlatform::CallNames() const {
  std::vector<std::string> names;
  for (const auto& c : calls) names.push_back(c.name);
  return names;
}

int FakePlatform::CountCalls(const std::string& name) const {
  return static_cast<int>(
      std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.name == name; }));
}

std::vector<std::string> FakePlatform::ArgsOf(const std::string& name) const {
  std::vector<std::string> args;
  for (const auto& c : calls)
    if (c.name == name) args.push_back(c.args);
  return args;
}

// Returns the position in calls of the first call with this name whose recorded arguments start
// with argsPrefix, or -1 if there is none. An empty prefix matches any arguments. MessageBoxA
// records "caption,style", so the prefix "Erreur," finds the error box.
int FakePlatform::IndexOf(const std::string& name, const std::string& argsPrefix) const {
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (calls[i].name == name && calls[i].args.compare(0, argsPrefix.size(), argsPrefix) == 0)
      return static_cast<int>(i);
  return -1;
}

// A path counts when it holds "\LDQ" anywhere, so a file inside an "\LDQ-" folder is reported
// here, and its folder is reported by TemporaryFoldersLeft.
std::vector<std::string> FakePlatform::TemporaryFilesLeft() const {
  std::vector<std::string> left;
  for (const auto& [path, bytes] : files)
    if (path.find("\\LDQ") != std::string::npos) left.push_back(path);
  return left;
}

std::vector<std::string> FakePlatform::TemporaryFoldersLeft() const {
  std::vector<std::string> left;
  for (const auto& path : folders)
    if (path.find("\\LDQ-") != std::string::npos) left.push_back(path);
  return left;
}

// The call is recorded before any failure is looked up, so a failed call still appears in calls
// and advances both numbers. Example: if the tenth call overall is the third ReadFile, then
// FailCallNumber(10, c) and FailNth("ReadFile", 3, c) both hit it.
std::optional<std::uint32_t> FakePlatform::Enter(const char* name, std::string args) {
  calls.push_back({name, std::move(args)});
  const int number = static_cast<int>(calls.size());
  const int nth = ++counts_[name];
  if (auto it = failNumber_.find(number); it != failNumber_.end()) return it->second;
  if (auto it = failNth_.find({name, nth}); it != failNth_.end()) return it->second;
  return std::nullopt;
}

// The last error changes here only when a failure is injected; a call that goes through keeps the
// previous value until its own checks set one.
bool FakePlatform::Fails(const char* name, std::string args) {
  const auto code = Enter(name, std::move(args));
  if (code) lastError_ = *code;
  return code.has_value();
}

// A handle must exist and be of the expected kind. A process handle passed to ReadFile fails with
// invalid handle, as does a handle already closed.
bool FakePlatform::Known(platform::THandle h, HandleKind kind) {
  const auto it = handles_.find(h);
  if (it != handles_.end() && it->second == kind) return true;
  lastError_ = platform::kErrorInvalidHandle;
  return false;
}

// Returns null with the last error already set, so callers just return their failure value.
FakePlatform::OpenFile* FakePlatform::FileOf(platform::THandle h) {
  return Known(h, HandleKind::File) ? &open_.at(h) : nullptr;
}

// Handles grow by 4 from nextHandle_ and are never given out again, since closing does not lower
// the counter.
platform::THandle FakePlatform::NewHandle(HandleKind kind) {
  platform::THandle h = nextHandle_;
  nextHandle_ += 4;
  handles_[h] = kind;
  return h;
}

// Recorded only: an injected failure has nothing to change, as the call returns no result.
void FakePlatform::RestrictLibrarySearch() {
  const Hooked hooked(*this);
  Enter("RestrictLibrarySearch", "");
}

bool FakePlatform::GetVersionExA(std::uint32_t& id) {
  const Hooked hooked(*this);
  if (Fails("GetVersionExA", "148")) return false;
  // With no platform id set, the call fails with invalid parameter and id is left unchanged.
  if (!platformId) {
    lastError_ = platform::kErrorInvalidParameter;
    return false;
  }
  id = *platformId;
  return true;
}

std::uint32_t FakePlatform::GetModuleFileNameA(char* buffer, std::uint32_t size) {
  const Hooked hooked(*this);
  if (Fails("GetModuleFileNameA", std::to_string(size))) return 0;
  // At most size characters are copied. Example with a 24-character name: size 25 writes it with a
  // terminator and returns 24. Size 24 writes all 24 with no terminator, sets insufficient buffer,
  // and still returns 24.
  const std::uint32_t n = std::min<std::uint32_t>(moduleFileName.size(), size);
  std::memcpy(buffer, moduleFileName.data(), n);
  if (n < size) buffer[n] = '\0';
  // Cut to fit, as the system does: the whole buffer, no terminator.
  if (n == size) lastError_ = platform::kErrorInsufficientBuffer;
  return n;
}

bool FakePlatform::IsOwnImageFile(platform::THandle file, bool& same) {
  const Hooked hooked(*this);
  // same starts true, so it stays true on every failure path; it becomes false only for a file
  // handle when imageReplaced is set.
  same = true;
  if (Fails("IsOwnImageFile", Hex(file))) return false;
  const OpenFile* f = FileOf(file);
  if (!f) return false;
  same = !imageReplaced;
  return true;
}

const char16_t* FakePlatform::GetCommandLineW() {
  const Hooked hooked(*this);
  Enter("GetCommandLineW", "");
  // The text is kept in a member so the returned pointer stays valid until the next call.
  // commandLineW, when set, wins over the Latin-1 widening of commandLine.
  commandLineCopy_ = commandLineW ? *commandLineW : Widen(commandLine);
  return commandLineCopy_.c_str();
}

std::uint32_t FakePlatform::GetEnvironmentVariableA(const char* name, char* buffer,
                                                    std::uint32_t size) {
  const Hooked hooked(*this);
  if (Fails("GetEnvironmentVariableA", Str(name) + "," + std::to_string(size))) return 0;
  auto it = environment.find(Str(name));
  if (it == environment.end()) {
    lastError_ = platform::kErrorEnvVarNotFound;
    return 0;
  }
  // A variable set to empty text returns 0 and leaves the last error as it was, unlike a missing
  // variable.
  if (it->second.empty()) return 0;
  // When the buffer is too small, nothing is written and the needed size, terminator included, is
  // returned.
  return CopyOut(it->second, buffer, size);
}

std::uint32_t FakePlatform::SetErrorMode(std::uint32_t mode) {
  const Hooked hooked(*this);
  Enter("SetErrorMode", std::to_string(mode));
  // The previous mode is returned, so a caller can put it back.
  std::uint32_t previous = errorMode;
  errorMode = mode;
  return previous;
}

std::uint32_t FakePlatform::GetFileAttributesA(const char* path) {
  const Hooked hooked(*this);
  return AttributesOf("GetFileAttributesA", Str(path));
}

// Shared by the A and W forms. A folder is checked first. A file reports 0x20, the archive bit,
// plus read-only when marked. Anything else is not found.
std::uint32_t FakePlatform::AttributesOf(const char* name, const std::string& p) {
  if (Fails(name, p)) return platform::kInvalidFileAttributes;
  if (folders.count(p))
    return platform::kFileAttributeDirectory |
           (reparsePoints.count(p) ? platform::kFileAttributeReparsePoint : 0);
  if (files.count(p)) return 0x20 | (readOnly.count(p) ? platform::kFileAttributeReadonly : 0);
  lastError_ = platform::kErrorFileNotFound;
  return platform::kInvalidFileAttributes;
}

std::uint32_t FakePlatform::GetWindowsDirectoryA(char* buffer, std::uint32_t size) {
  const Hooked hooked(*this);
  if (Fails("GetWindowsDirectoryA", std::to_string(size))) return 0;
  std::uint32_t n = CopyOut(windowsDirectory, buffer, size);
  // windowsDirectoryResult, when set, replaces the count returned, while the buffer is still
  // filled as CopyOut decided; so the reported length can differ from the text written.
  return windowsDirectoryResult ? *windowsDirectoryResult : n;
}

std::uint32_t FakePlatform::GetFullPathNameA(const char* path, std::uint32_t size, char* buffer) {
  const Hooked hooked(*this);
  const std::string p = Str(path);
  if (Fails("GetFullPathNameA", p + "," + std::to_string(size))) return 0;
  std::string full;
  // An override is looked up before the empty check, so even empty text can be given a full path.
  if (auto it = fullPathOverrides.find(p); it != fullPathOverrides.end()) {
    full = it->second;
  } else if (p.empty()) {
    lastError_ = platform::kErrorInvalidName;
    return 0;
  } else {
    // A relative path is joined to currentDirectory with one backslash. No "." or ".." is folded,
    // and no existence is checked.
    full = IsAbsolute(p) ? p : currentDirectory + "\\" + p;
  }
  return CopyOut(full, buffer, size);
}

bool FakePlatform::DeleteFileA(const char* path) {
  const Hooked hooked(*this);
  return DeletePath("DeleteFileA", Str(path));
}

bool FakePlatform::DeletePath(const char* name, const std::string& p) {
  // Checks run in this order: injected failure, read-only (access denied), undeletable or open
  // (sharing violation), then absent (not found). A folder is not in files, so deleting one
  // reports not found.
  if (Fails(name, p)) return false;
  if (readOnly.count(p)) {
    lastError_ = platform::kErrorAccessDenied;
    return false;
  }
  // The loader's handles never share deletion.
  if (undeletablePaths.count(p) || (files.count(p) && IsOpen(p))) {
    lastError_ = platform::kErrorSharingViolation;
    return false;
  }
  if (!files.erase(p)) {
    lastError_ = platform::kErrorFileNotFound;
    return false;
  }
  // Dropping the id lets a later file at the same path get a fresh one from
  // GetFileInformationByHandle.
  fileIds.erase(p);
  return true;
}

void FakePlatform::Sleep(std::uint32_t milliseconds) {
  const Hooked hooked(*this);
  // Recorded only, with the milliseconds as text that SleptMs adds up; no time passes.
  Enter("Sleep", std::to_string(milliseconds));
}

// Calls that cannot fail: an injected failure is recorded and changes nothing.
bool FakePlatform::RtlGenRandom(void* buffer, std::uint32_t size) {
  const Hooked hooked(*this);
  if (Fails("RtlGenRandom", std::to_string(size))) return false;
  auto* out = static_cast<std::uint8_t*>(buffer);
  // The buffer is filled in 4-byte little-endian words. Queued randomNumbers are used first, then
  // nextRandom_, which steps by 0x9E3779B9 after each use. With size 6, two words are taken and
  // only the low two bytes of the second are written.
  for (std::uint32_t i = 0; i < size; i += 4) {
    std::uint32_t number = nextRandom_;
    if (!randomNumbers.empty()) {
      number = randomNumbers.front();
      randomNumbers.pop_front();
    } else {
      nextRandom_ += 0x9E3779B9u;
    }
    for (std::uint32_t b = 0; b < 4 && i + b < size; ++b)
      out[i + b] = static_cast<std::uint8_t>(number >> (8 * b));
  }
  return true;
}

bool FakePlatform::OpenProcessToken(std::uint32_t access, platform::THandle& token) {
  const Hooked hooked(*this);
  if (Fails("OpenProcessToken", Hex(access))) return false;
  // The token is a handle like any other and stays in handles_ until CloseHandle.
  token = NewHandle(HandleKind::Token);
  return true;
}

bool FakePlatform::GetTokenInformation(platform::THandle token, std::uint32_t infoClass,
                                       void* buffer, std::uint32_t size, std::uint32_t& returned) {
  const Hooked hooked(*this);
  // returned is cleared first, so it stays 0 on the injected-failure and unknown-handle paths.
  returned = 0;
  if (Fails("GetTokenInformation",
            Hex(token) + "," + std::to_string(infoClass) + "," + std::to_string(size)))
    return false;
  if (!Known(token, HandleKind::Token)) return false;
  // Elevation is answered only when elevated has a value; otherwise this class falls through and
  // fails with invalid parameter. returned is 4 even when the buffer is too small.
  if (infoClass == platform::kTokenElevation && elevated) {
    returned = 4;
    if (size < 4) {
      lastError_ = platform::kErrorInsufficientBuffer;
      return false;
    }
    const std::uint32_t value = *elevated ? 1 : 0;
    std::memcpy(buffer, &value, 4);
    return true;
  }
  if (infoClass != platform::kTokenUser && infoClass != platform::kTokenOwner) {
    lastError_ = platform::kErrorInvalidParameter;
    return false;
  }
  const Bytes& sid = infoClass == platform::kTokenUser ? userSid : ownerSid;
  // TOKEN_USER: the SID's address, the attributes, padding; then the SID, at
  // tokenSidOffset when that lies behind the record and right behind it
  // otherwise, while the address says tokenSidOffset all the same.
  // TOKEN_OWNER is answered in the same shape.
  const std::size_t record = 2 * sizeof(void*);
  // Example on a 64-bit build: the record is 16 bytes. With tokenSidOffset 16 and a 28-byte SID,
  // 44 bytes are needed and the SID sits at 16. With tokenSidOffset 8, the SID is still written at
  // 16, while the address points 8 bytes in.
  const bool honest = tokenSidOffset >= static_cast<std::ptrdiff_t>(record) &&
                      tokenSidOffset <= static_cast<std::ptrdiff_t>(size);
  const std::size_t at = honest ? static_cast<std::size_t>(tokenSidOffset) : record;
  const std::size_t needed = at + sid.size();
  // The needed size is reported even when the buffer is too small, so a caller can allocate and
  // ask again.
  returned = static_cast<std::uint32_t>(needed);
  if (size < needed) {
    lastError_ = platform::kErrorInsufficientBuffer;
    return false;
  }
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  std::memset(bytes, 0, needed);
  // The first pointer-sized field always says buffer plus tokenSidOffset, wherever the SID was
  // actually written.
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(bytes) + tokenSidOffset;
  std::memcpy(bytes, &address, sizeof address);
  std::memcpy(bytes + at, sid.data(), sid.size());
  return true;
}

bool FakePlatform::CreateDirectoryA(const char* path, const void* securityDescriptor) {
  const Hooked hooked(*this);
  return MakeFolder("CreateDirectoryA", Str(path), securityDescriptor);
}

bool FakePlatform::MakeFolder(const char* name, const std::string& p,
                              const void* securityDescriptor) {
  // Checks run in order: injected failure, any file or folder already at the path, then a missing
  // parent. On success, the descriptor copy, the creator's owner and a fresh id go with the new
  // folder, and createdFolders records it.
  if (Fails(name, p)) return false;
  if (folders.count(p) || files.count(p)) {
    lastError_ = platform::kErrorAlreadyExists;
    return false;
  }
  if (!folders.count(ParentOf(p))) {
    lastError_ = platform::kErrorPathNotFound;
    return false;
  }
  // A self-relative descriptor ends with the last of its parts; the loader's
  // has a DACL only.
  Bytes sd;
  if (securityDescriptor) {
    const auto* b = static_cast<const std::uint8_t*>(securityDescriptor);
    auto le16 = [&](std::size_t at) { return static_cast<std::size_t>(b[at] | b[at + 1] << 8); };
    auto le32 = [&](std::size_t at) { return le16(at) | le16(at + 2) << 16; };
    // The header is 20 bytes. The DACL offset is read at byte 16 and the ACL's size at that offset
    // plus 2, and the copy ends at whichever lies further. Example: a DACL at 20 of size 28 gives
    // 48 bytes. A null descriptor stores empty bytes.
    std::size_t end = 20;
    if (const std::size_t dacl = le32(16); dacl) end = std::max(end, dacl + le16(dacl + 2));
    sd.assign(b, b + end);
  }
  folderSecurity[p] = sd;
  folders.insert(p);
  owners[p] = CreatorOwner();
  fileIds.erase(p);
  createdFolders.push_back(p);
  return true;
}

bool FakePlatform::RemoveDirectoryA(const char* path) {
  const Hooked hooked(*this);
  return RemoveFolder("RemoveDirectoryA", Str(path));
}

bool FakePlatform::RemoveFolder(const char* name, const std::string& p) {
  if (Fails(name, p)) return false;
  // A junction with no open handle is removed even without an entry in folders, and without the
  // emptiness check.
  if (reparsePoints.count(p) && !IsOpen(p)) {
    // A junction goes itself; what it showed of its target stays there.
    const std::string inside = p + "\\";
    std::erase_if(files,
                  [&](const auto& f) { return f.first.compare(0, inside.size(), inside) == 0; });
    std::erase_if(folders,
                  [&](const std::string& f) { return f.compare(0, inside.size(), inside) == 0; });
    folders.erase(p);
    reparsePoints.erase(p);
    fileIds.erase(p);
    return true;
  }
  // For an ordinary folder, checks run in order: absent (not found), open handle (sharing
  // violation), then anything inside (directory not empty).
  if (!folders.count(p)) {
    lastError_ = platform::kErrorFileNotFound;
    return false;
  }
  if (IsOpen(p)) {
    lastError_ = platform::kErrorSharingViolation;
    return false;
  }
  const std::string inside = p + "\\";
  // The trailing backslash keeps "C:\Temp2" from counting as inside "C:\Temp".
  auto within = [&](const std::string& q) { return q.compare(0, inside.size(), inside) == 0; };
  if (std::any_of(files.begin(), files.end(), [&](const auto& f) { return within(f.first); }) ||
      std::any_of(folders.begin(), folders.end(), within)) {
    lastError_ = platform::kErrorDirNotEmpty;
    return false;
  }
  folders.erase(p);
  fileIds.erase(p);
  return true;
}

bool FakePlatform::GetFileInformationByHandle(platform::THandle file,
                                              platform::TFileInformation& information) {
  const Hooked hooked(*this);
  if (Fails("GetFileInformationByHandle", Hex(file))) return false;
  const OpenFile* f = FileOf(file);
  if (!f) return false;
  // Ids are handed out on first query and kept per path until the path is deleted, removed or
  // created anew, so two handles on one path report the same id.
  std::uint32_t& id = fileIds[f->path];
  if (id == 0) id = nextFileId_++;
  std::uint32_t attributes = 0x20;  // FILE_ATTRIBUTE_ARCHIVE
  if (f->folder)
    attributes = platform::kFileAttributeDirectory |
                 (reparsePoints.count(f->path) ? platform::kFileAttributeReparsePoint : 0);
  // The two middle values are fixed for every path, so only the attributes and the id tell files
  // apart.
  information = {attributes, 0x5EED5EED, 0, id};
  return true;
}

bool FakePlatform::GetKernelObjectSecurity(platform::THandle handle, std::uint32_t requested,
                                           void* buffer, std::uint32_t size,
                                           std::uint32_t& needed) {
  const Hooked hooked(*this);
  needed = 0;
  if (Fails("GetKernelObjectSecurity",
            Hex(handle) + "," + Hex(requested) + "," + std::to_string(size)))
    return false;
  const OpenFile* f = FileOf(handle);
  if (!f) return false;
  // Only the owner can be asked for; any other request fails with invalid parameter.
  if (requested != platform::kOwnerSecurityInformation) {
    lastError_ = platform::kErrorInvalidParameter;
    return false;
  }
  // Self-relative, the owner only, right behind the header.
  const auto it = owners.find(f->path);
  // A path with no recorded owner, such as one placed directly in files, reports userSid.
  const Bytes& owner = it != owners.end() ? it->second : userSid;
  // The 20-byte self-relative header: revision 1, control 0x8000 (self-relative), owner offset 20,
  // and group, SACL and DACL offsets 0. The owner SID follows it.
  Bytes sd = {1, 0, 0x00, 0x80, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  sd.insert(sd.end(), owner.begin(), owner.end());
  // needed is set before the size check, so a caller with a buffer that is too small still learns
  // the size.
  needed = static_cast<std::uint32_t>(sd.size());
  if (size < sd.size()) {
    lastError_ = platform::kErrorInsufficientBuffer;
    return false;
  }
  std::memcpy(buffer, sd.data(), sd.size());
  return true;
}

std::uint32_t FakePlatform::GetModuleFileNameW(char16_t* buffer, std::uint32_t size) {
  const Hooked hooked(*this);
  if (Fails("GetModuleFileNameW", std::to_string(size))) return 0;
  const std::u16string path = moduleFileNameW ? *moduleFileNameW : Widen(moduleFileName);
  // Same cut as the A form: when size is no more than the name's length, no terminator is written
  // and insufficient buffer is set.
  const std::uint32_t n = std::min<std::uint32_t>(path.size(), size);
  std::copy(path.begin(), path.begin() + n, buffer);
  if (n < size) buffer[n] = u'\0';
  if (n == size) lastError_ = platform::kErrorInsufficientBuffer;
  return n;
}

std::uint32_t FakePlatform::GetEnvironmentVariableW(const char16_t* name, char16_t* buffer,
                                                    std::uint32_t size) {
  const Hooked hooked(*this);
  // The name becomes a UTF-8 key. environmentW is consulted first, then the Latin-1 environment
  // widened, so one map can serve both forms.
  const std::string n = Utf8(name ? std::u16string(name) : u"(null)");
  if (Fails("GetEnvironmentVariableW", n + "," + std::to_string(size))) return 0;
  std::u16string value;
  if (auto it = environmentW.find(n); it != environmentW.end()) {
    value = it->second;
  } else if (auto narrow = environment.find(n); narrow != environment.end()) {
    value = Widen(narrow->second);
  } else {
    lastError_ = platform::kErrorEnvVarNotFound;
    return 0;
  }
  if (value.empty()) return 0;
  return CopyOutWide(value, buffer, size);
}

std::uint32_t FakePlatform::GetShortPathNameW(const char16_t* path, char16_t* buffer,
                                              std::uint32_t size) {
  const Hooked hooked(*this);
  const std::u16string given = path ? path : u"";
  if (Fails("GetShortPathNameW", Utf8(given) + "," + std::to_string(size))) return 0;
  const std::u16string prefix = u"\\\\?\\";
  const bool prefixed = given.compare(0, prefix.size(), prefix) == 0;
  const std::u16string key = prefixed ? given.substr(prefix.size()) : given;
  if (!prefixed && key.size() >= platform::kMaxPath) {
    lastError_ = platform::kErrorFilenameTooLong;
    return 0;
  }
  std::u16string found;
  // A path in shortNames answers with its short form, and one that exists under its Latin-1 name
  // answers with itself; otherwise the result is not found. Example: with no entry, \\?\C:\Temp
  // gives back \\?\C:\Temp.
  if (auto it = shortNames.find(key); it != shortNames.end()) {
    found = it->second;
  } else if (auto ansi = Narrow(key); ansi && (files.count(*ansi) || folders.count(*ansi))) {
    found = key;
  } else {
    lastError_ = platform::kErrorFileNotFound;
    return 0;
  }
  return CopyOutWide(prefixed ? prefix + found : found, buffer, size);
}

int FakePlatform::WideCharToMultiByte(std::uint32_t codePage, std::uint32_t flags,
                                      const char16_t* wide, int wideCount, char* buffer, int size,
                                      std::int32_t* usedDefault) {
  const Hooked hooked(*this);
  std::u16string text = wide ? std::u16string(wide) : u"";
  // A count of -1 takes the text up to its terminator and adds a terminator to the output; a count
  // of 0 or more takes exactly that many units.
  if (wideCount >= 0) text = std::u16string(wide, static_cast<std::size_t>(wideCount));
  if (Fails("WideCharToMultiByte", std::to_string(codePage) + "," + Hex(flags) + "," + Utf8(text) +
                                       "," + std::to_string(size) + "," +
                                       (usedDefault ? "asked" : "null")))
    return 0;
  // Only the ANSI page is accepted. When that page is UTF-8, any flags or a usedDefault pointer
  // are refused with utf8Refusal instead of invalid parameter.
  if (codePage != platform::kCpAcp ||
      (utf8AnsiCodePage && (flags != 0 || usedDefault != nullptr))) {
    lastError_ = codePage != platform::kCpAcp ? platform::kErrorInvalidParameter : utf8Refusal;
    return 0;
  }
  bool used = false;
  // Best fit is on unless kWcNoBestFitChars is set, so U+0141 becomes 'L' by default and '?' with
  // the flag.
  std::string out =
      ToAnsi(text, utf8AnsiCodePage, (flags & platform::kWcNoBestFitChars) == 0, used);
  if (wideCount < 0) out.push_back('\0');
  // Size 0 asks for the length only: nothing is written, and the count includes the terminator
  // added for -1.
  if (size == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<std::size_t>(size)) {
    lastError_ = platform::kErrorInsufficientBuffer;
    return 0;
  }
  std::memcpy(buffer, out.data(), out.size());
  // usedDefault is written only after a successful copy.
  if (usedDefault) *usedDefault = used ? 1 : 0;
  return static_cast<int>(out.size());
}

int FakePlatform::MultiByteToWideChar(std::uint32_t codePage, std::uint32_t flags, const char* text,
                                      int count, char16_t* buffer, int size) {
  const Hooked hooked(*this);
  std::string given = text ? std::string(text) : std::string();
  // As with the wide form, -1 reads up to the terminator and adds one to the output, while a count
  // reads exactly that many bytes.
  if (text && count >= 0) given = std::string(text, static_cast<std::size_t>(count));
  if (Fails("MultiByteToWideChar",
            std::to_string(codePage) + "," + Hex(flags) + "," + given + "," + std::to_string(size)))
    return 0;
  // Only CP_ACP with no flags and non-null text is accepted. Invalid sequences are not refused;
  // they become U+FFFD.
  if (codePage != platform::kCpAcp || flags != 0 || text == nullptr) {
    lastError_ = platform::kErrorInvalidParameter;
    return 0;
  }
  std::u16string out = FromAnsi(given, utf8AnsiCodePage);
  if (count < 0) out.push_back(u'\0');
  if (size == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<std::size_t>(size)) {
    lastError_ = platform::kErrorInsufficientBuffer;
    return 0;
  }
  std::copy(out.begin(), out.end(), buffer);
  return static_cast<int>(out.size());
}

platform::THandle FakePlatform::CreateFileA(const char* path, std::uint32_t access,
                                            std::uint32_t share, std::uint32_t disposition,
                                            std::uint32_t attributes) {
  const Hooked hooked(*this);
  return OpenPath("CreateFileA", Str(path), access, share, disposition, attributes);
}

platform::THandle FakePlatform::OpenPath(const char* name, const std::string& p,
                                         std::uint32_t access, std::uint32_t share,
                                         std::uint32_t disposition, std::uint32_t attributes) {
  if (Fails(name, p + "," + Hex(access) + "," + Hex(share) + "," + Hex(disposition) + "," +
                      Hex(attributes)))
    return platform::kInvalidHandle;
  // Checks run in order: locked path, sharing with open handles, folder rules, then the
  // disposition. Every refusal returns the invalid handle with the last error set.
  if (lockedPaths.count(p)) {
    lastError_ = platform::kErrorSharingViolation;
    return platform::kInvalidHandle;
  }
  if (!ShareAllows(p, access, share)) {
    lastError_ = platform::kErrorSharingViolation;
    return platform::kInvalidHandle;
  }
  if (folders.count(p)) {
    // A folder opens as a folder only, and only to be looked at.
    if (!(attributes & platform::kFileFlagBackupSemantics) ||
        disposition != platform::kOpenExisting) {
      lastError_ = platform::kErrorAccessDenied;
      return platform::kInvalidHandle;
    }
    platform::THandle h = NewHandle(HandleKind::File);
    open_[h] = OpenFile{p, 0, false, access, share, true};
    return h;
  }
  // A missing file under an existing folder is not found; under a missing folder, the path is not
  // found.
  if (disposition == platform::kOpenExisting) {
    if (!files.count(p)) {
      lastError_ =
          folders.count(ParentOf(p)) ? platform::kErrorFileNotFound : platform::kErrorPathNotFound;
      return platform::kInvalidHandle;
    }
  } else if (disposition == platform::kCreateAlways) {
    if (!folders.count(ParentOf(p))) {
      lastError_ = platform::kErrorPathNotFound;
      return platform::kInvalidHandle;
    }
    // CREATE_ALWAYS empties an existing file and gives it the creator's owner and a fresh id, as
    // if it were new.
    files[p].clear();
    owners[p] = CreatorOwner();
    fileIds.erase(p);
  } else if (disposition == platform::kCreateNew) {
    // CREATE_NEW refuses any existing file, so a second creation of one name fails.
    if (files.count(p)) {
      lastError_ = platform::kErrorFileExists;
      return platform::kInvalidHandle;
    }
    if (!folders.count(ParentOf(p))) {
      lastError_ = platform::kErrorPathNotFound;
      return platform::kInvalidHandle;
    }
    files[p].clear();
    owners[p] = CreatorOwner();
    fileIds.erase(p);
  } else {
    lastError_ = platform::kErrorInvalidParameter;
    return platform::kInvalidHandle;
  }
  platform::THandle h = NewHandle(HandleKind::File);
  // A file handle can write only when GENERIC_WRITE was asked for; WriteFile refuses the others
  // with access denied.
  open_[h] = OpenFile{p, 0, (access & platform::kGenericWrite) != 0, access, share};
  return h;
}

bool FakePlatform::ShareAllows(const std::string& path, std::uint32_t access,
                               std::uint32_t share) const {
  // Reading means GENERIC_READ or listing a folder; only GENERIC_WRITE counts as writing.
  auto reads = [](std::uint32_t a) {
    return (a & (platform::kGenericRead | platform::kFileListDirectory)) != 0;
  };
  auto writes = [](std::uint32_t a) { return (a & platform::kGenericWrite) != 0; };
  for (const auto& [handle, f] : open_) {
    if (f.path != path) continue;
    // Both directions are checked against every handle on the path: the new access against that
    // handle's share mode, and that handle's access against the new share mode. Example: with a
    // reader open that shares reading only, a write open fails, while another reader that shares
    // reading succeeds.
    if ((reads(access) && !(f.share & platform::kFileShareRead)) ||
        (writes(access) && !(f.share & platform::kFileShareWrite)) ||
        (reads(f.access) && !(share & platform::kFileShareRead)) ||
        (writes(f.access) && !(share & platform::kFileShareWrite)))
      return false;
  }
  return true;
}

const Bytes& FakePlatform::CreatorOwner() const {
  // ownerSid is used only when elevated is set and true; unset or false gives userSid.
  return elevated && *elevated ? ownerSid : userSid;
}

bool FakePlatform::ReadFile(platform::THandle file, void* buffer, std::uint32_t count,
                            std::uint32_t& done) {
  const Hooked hooked(*this);
  done = 0;
  if (Fails("ReadFile", Hex(file) + "," + std::to_string(count))) return false;
  OpenFile* f = FileOf(file);
  if (!f) return false;
  const Bytes& data = files[f->path];
  // A position at or past the end reads nothing and still succeeds, as at end of file.
  std::uint64_t available = f->position < data.size() ? data.size() - f->position : 0;
  std::uint64_t n = std::min<std::uint64_t>(count, available);
  // counts_ already includes this call, so ShortNth("ReadFile", 2, 10) caps the second ReadFile at
  // 10 bytes.
  if (auto it = shortNth_.find({"ReadFile", counts_["ReadFile"]}); it != shortNth_.end())
    n = std::min<std::uint64_t>(n, it->second);
  if (n) std::memcpy(buffer, data.data() + f->position, n);
  f->position += n;
  done = static_cast<std::uint32_t>(n);
  return true;
}

bool FakePlatform::WriteFile(platform::THandle file, const void* buffer, std::uint32_t count,
                             std::uint32_t& done) {
  const Hooked hooked(*this);
  done = 0;
  if (Fails("WriteFile", Hex(file) + "," + std::to_string(count))) return false;
  OpenFile* f = FileOf(file);
  if (!f) return false;
  if (!f->writable) {
    lastError_ = platform::kErrorAccessDenied;
    return false;
  }
  Bytes& data = files[f->path];
  // A write that would end past the capacity fails whole with disk full and writes nothing. The
  // limit applies to this file's end position, not to all files together. Example: capacity 4096,
  // position 4000 and 200 bytes give 4200 > 4096, so the write fails.
  if (diskCapacity && f->position + count > *diskCapacity) {
    lastError_ = platform::kErrorDiskFull;
    return false;
  }
  std::uint64_t n = count;
  // A shortened write is applied after the capacity check and moves the position by what was
  // written.
  if (auto it = shortNth_.find({"WriteFile", counts_["WriteFile"]}); it != shortNth_.end())
    n = std::min<std::uint64_t>(n, it->second);
  // Writing past the end grows the file; a gap left by a seek beyond the end is filled with zeros.
  if (data.size() < f->position + n) data.resize(f->position + n);
  if (n) std::memcpy(data.data() + f->position, buffer, n);
  f->position += n;
  done = static_cast<std::uint32_t>(n);
  return true;
}

std::uint32_t FakePlatform::SetFilePointer(platform::THandle file, std::int32_t distance,
                                           std::uint32_t method) {
  const Hooked hooked(*this);
  if (Fails("SetFilePointer",
            Hex(file) + "," + std::to_string(distance) + "," + std::to_string(method)))
    return platform::kInvalidSetFilePointer;
  OpenFile* f = FileOf(file);
  if (!f) return platform::kInvalidSetFilePointer;
  // Only kFileCurrent counts from the position; every other method counts from the start.
  std::int64_t base = method == platform::kFileCurrent ? static_cast<std::int64_t>(f->position) : 0;
  std::int64_t target = base + distance;
  // A negative target fails with negative seek and leaves the position alone; a target past the
  // end is allowed.
  if (target < 0) {
    lastError_ = platform::kErrorNegativeSeek;
    return platform::kInvalidSetFilePointer;
  }
  f->position = static_cast<std::uint64_t>(target);
  return static_cast<std::uint32_t>(target);
}

std::uint32_t FakePlatform::GetFileSize(platform::THandle file) {
  const Hooked hooked(*this);
  if (Fails("GetFileSize", Hex(file))) return platform::kInvalidFileSize;
  OpenFile* f = FileOf(file);
  if (!f) return platform::kInvalidFileSize;
  // Only the low 32 bits of the size are reported; no high part is returned.
  return static_cast<std::uint32_t>(files[f->path].size());
}

bool FakePlatform::CloseHandle(platform::THandle handle) {
  const Hooked hooked(*this);
  const bool failed = Fails("CloseHandle", Hex(handle));
  // The handle is gone even when the close reports a failure.
  const bool known = handles_.erase(handle) != 0;
  open_.erase(handle);
  if (failed) return false;
  // Any kind of handle is closed here, so a second close of one handle fails with invalid handle.
  if (!known) lastError_ = platform::kErrorInvalidHandle;
  return known;
}

bool FakePlatform::CreateProcessW(const char16_t* applicationName, char16_t* commandLineArg,
                                  bool inheritHandles, std::uint32_t creationFlags,
                                  platform::TStartupInfo& startup,
                                  platform::TProcessInformation& info) {
  const Hooked hooked(*this);
  const std::u16string wide = commandLineArg ? commandLineArg : u"";
  // The line is recorded in its ANSI form with best fit, or as "(null)" when there is none.
  const std::string line = commandLineArg ? AnsiForm(wide) : "(null)";
  if (Fails("CreateProcessW", (applicationName ? Utf8(applicationName) : "(null)") + "," +
                                  Utf8(wide) + "," + (inheritHandles ? "1" : "0") + "," +
                                  Hex(creationFlags)))
    return false;
  // The program is the first token: up to the closing quote, or the first
  // space. The fake's files have Latin-1 names.
  std::u16string first;
  // Example: "C:\T\LDQ1.tmp" /SL ... names C:\T\LDQ1.tmp, and an unquoted a b names a. A quote
  // that never closes takes the rest of the line.
  if (!wide.empty() && wide[0] == u'"') {
    auto end = wide.find(u'"', 1);
    first = wide.substr(1, end == std::u16string::npos ? std::u16string::npos : end - 1);
  } else {
    first = wide.substr(0, wide.find(u' '));
  }
  // A name outside Latin-1 becomes empty text, which is not a file, so the start fails with not
  // found.
  if (!IsProgram(Narrow(first).value_or(std::string()))) return false;
  StartedProcess record{
      wide, line, applicationName == nullptr, inheritHandles, creationFlags, startup, {}, {}};
  started.push_back(record);
  info.hProcess = NewHandle(HandleKind::Process);
  info.hThread = NewHandle(HandleKind::Thread);
  // Ids follow the count of starts, so the first process is 1001 and its thread 2001.
  info.dwProcessId = 1000 + static_cast<std::uint32_t>(started.size());
  info.dwThreadId = 2000 + static_cast<std::uint32_t>(started.size());
  // The callback runs after the record is added, so it sees started including this start.
  if (onCreateProcess) onCreateProcess(*this, record);
  return true;
}

bool FakePlatform::IsProgram(const std::string& path) {
  const auto it = files.find(path);
  if (it == files.end()) {
    lastError_ = platform::kErrorFileNotFound;
    return false;
  }
  // A program must exist and begin with "MZ"; anything else fails with bad exe format.
  if (it->second.size() < 2 || it->second[0] != 'M' || it->second[1] != 'Z') {
    lastError_ = platform::kErrorBadExeFormat;
    return false;
  }
  return true;
}

bool FakePlatform::PeekMessageA(platform::TMessage& msg, std::uint32_t hwnd, std::uint32_t first,
                                std::uint32_t last, std::uint32_t remove) {
  const Hooked hooked(*this);
  Enter("PeekMessageA", Hex(hwnd) + "," + std::to_string(first) + "," + std::to_string(last) + "," +
                            std::to_string(remove));
  // hwnd and the range are recorded only. The front message is given back regardless, and removed
  // only with kPmRemove.
  if (queue.empty()) return false;
  msg = queue.front();
  if (remove & platform::kPmRemove) queue.pop_front();
  return true;
}

bool FakePlatform::TranslateMessage(const platform::TMessage& msg) {
  const Hooked hooked(*this);
  Enter("TranslateMessage", Hex(msg.message));
  // dispatched keeps the order of translations and dispatches together for the tests to compare.
  dispatched.push_back("Translate:" + Hex(msg.message));
  return false;
}

std::intptr_t FakePlatform::DispatchMessageA(const platform::TMessage& msg) {
  const Hooked hooked(*this);
  Enter("DispatchMessageA", Hex(msg.message));
  dispatched.push_back("Dispatch:" + Hex(msg.message));
  return 0;
}

std::uint32_t FakePlatform::MsgWaitForMultipleObjects(std::uint32_t count,
                                                      const platform::THandle* list, bool waitAll,
                                                      std::uint32_t milliseconds,
                                                      std::uint32_t wakeMask) {
  const Hooked hooked(*this);
  std::string args = std::to_string(count) + ",";
  for (std::uint32_t i = 0; i < count; ++i) args += Hex(list[i]) + ",";
  args += std::string(waitAll ? "1" : "0") + "," + Hex(milliseconds) + "," + Hex(wakeMask);
  if (Fails("MsgWaitForMultipleObjects", args)) return platform::kWaitFailed;
  // Results come from waitResults in order and are 0 once it is empty; a result of 1 runs onWait
  // before returning.
  std::uint32_t result = 0;
  if (!waitResults.empty()) {
    result = waitResults.front();
    waitResults.pop_front();
  }
  if (result == 1 && onWait) onWait(*this);
  return result;
}

bool FakePlatform::GetExitCodeProcess(platform::THandle process, std::uint32_t& code) {
  const Hooked hooked(*this);
  if (Fails("GetExitCodeProcess", Hex(process))) return false;
  if (!Known(process, HandleKind::Process)) return false;
  // Every known process handle reports the one exitCode member.
  code = exitCode;
  return true;
}

bool FakePlatform::IsOpen(const std::string& path) const {
  // Any handle counts, a folder's included, so deleting or removing a path fails while anything
  // holds it open.
  for (const auto& [handle, file] : open_)
    if (file.path == path) return true;
  return false;
}

int FakePlatform::MessageBoxA(const char* text, const char* caption, std::uint32_t style) {
  const Hooked hooked(*this);
  // A failed box appears in calls but not in boxes, and returns 0.
  if (Fails("MessageBoxA", Str(caption) + "," + Hex(style))) return 0;
  boxes.push_back({Str(text), Str(caption), style});
  // Answers come from boxAnswers in order, then boxAnswerDefault for every later box.
  if (boxAnswers.empty()) return boxAnswerDefault;
  int answer = boxAnswers.front();
  boxAnswers.pop_front();
  return answer;
}

std::uint32_t FakePlatform::GetLastError() {
  const Hooked hooked(*this);
  // Recorded like any call, so it takes a place in the call numbering; an injected failure on it
  // is ignored.
  Enter("GetLastError", "");
  return lastError_;
}

std::uint32_t FakePlatform::FormatMessageA(std::uint32_t flags, std::uint32_t code,
                                           std::uint32_t language, char* buffer,
                                           std::uint32_t size) {
  const Hooked hooked(*this);
  if (Fails("FormatMessageA", Hex(flags) + "," + std::to_string(code) + "," +
                                  std::to_string(language) + "," + std::to_string(size)))
    return 0;
  auto it = systemTexts.find(code);
  if (it == systemTexts.end()) {
    lastError_ = platform::kErrorMessageNotFound;
    return 0;
  }
  // The text must fit with its terminator. If it does not, the result is 0 with insufficient
  // buffer, not the needed size that CopyOut would report.
  if (it->second.size() >= size) {
    lastError_ = platform::kErrorInsufficientBuffer;
    return 0;
  }
  return CopyOut(it->second, buffer, size);
}

// Unattended runs. The station is one fixed handle that is never closed,
// as the system's is.
namespace {
// The station is not in handles_, so CloseHandle on it reports invalid handle.
constexpr platform::THandle kStation = 0x57A7;
}

platform::THandle FakePlatform::GetProcessWindowStation() {
  const Hooked hooked(*this);
  if (Fails("GetProcessWindowStation", "")) return 0;
  return kStation;
}

bool FakePlatform::GetUserObjectInformationA(platform::THandle object, std::int32_t index,
                                             void* buffer, std::uint32_t size,
                                             std::uint32_t& needed) {
  const Hooked hooked(*this);
  if (Fails("GetUserObjectInformationA",
            Hex(object) + "," + std::to_string(index) + "," + std::to_string(size)))
    return false;
  if (object != kStation) {
    lastError_ = platform::kErrorInvalidHandle;
    return false;
  }
  if (index != platform::kUoiFlags) {
    lastError_ = platform::kErrorInvalidParameter;
    return false;
  }
  // Three 32-bit values, the third holding stationFlags; 12 bytes are needed.
  const std::uint32_t flags[3] = {0, 0, stationFlags};
  needed = sizeof flags;
  if (size < sizeof flags) {
    lastError_ = platform::kErrorInsufficientBuffer;
    return false;
  }
  std::memcpy(buffer, flags, sizeof flags);
  return true;
}

platform::THandle FakePlatform::RegisterEventSourceA(const char* sourceName) {
  const Hooked hooked(*this);
  if (Fails("RegisterEventSourceA", Str(sourceName))) return 0;
  const platform::THandle h = NewHandle(HandleKind::EventSource);
  // The source's name is kept per handle, so each event reported through it carries the name.
  eventSources_[h] = Str(sourceName);
  return h;
}

bool FakePlatform::ReportEventA(platform::THandle eventLog, std::uint16_t type,
                                std::uint16_t category, std::uint32_t eventId,
                                std::uint16_t stringCount, const char** strings) {
  const Hooked hooked(*this);
  if (Fails("ReportEventA", Hex(eventLog) + "," + std::to_string(type) + "," +
                                std::to_string(category) + "," + std::to_string(eventId) + "," +
                                std::to_string(stringCount)))
    return false;
  if (!Known(eventLog, HandleKind::EventSource)) return false;
  Event event{eventSources_.at(eventLog), type, category, eventId, {}};
  // Null strings are stored as "(null)".
  for (std::uint16_t i = 0; i < stringCount; ++i) event.strings.push_back(Str(strings[i]));
  events.push_back(std::move(event));
  return true;
}

bool FakePlatform::DeregisterEventSource(platform::THandle eventLog) {
  const Hooked hooked(*this);
  const bool failed = Fails("DeregisterEventSource", Hex(eventLog));
  // As with CloseHandle, the handle is gone even when the call reports a
  // failure.
  const bool known =
      handles_.count(eventLog) != 0 && handles_.at(eventLog) == HandleKind::EventSource;
  // Only an event-source handle is removed; a handle of another kind stays open, and the call
  // reports invalid handle.
  if (known) {
    handles_.erase(eventLog);
    eventSources_.erase(eventLog);
  }
  if (failed) return false;
  if (!known) lastError_ = platform::kErrorInvalidHandle;
  return known;
}

std::uint32_t FakePlatform::GetCurrentProcessId() {
  const Hooked hooked(*this);
  Enter("GetCurrentProcessId", "");
  // A fixed id, the only one that ProcessIdToSessionId accepts.
  return 4242;
}

bool FakePlatform::ProcessIdToSessionId(std::uint32_t processId, std::uint32_t& session) {
  const Hooked hooked(*this);
  if (Fails("ProcessIdToSessionId", std::to_string(processId))) return false;
  if (processId != 4242) {
    lastError_ = platform::kErrorInvalidParameter;
    return false;
  }
  session = sessionId;
  return true;
}

// Removal at the next restart.
std::uint64_t FakePlatform::SleptMs() const {
  std::uint64_t total = 0;
  // Adds up the milliseconds recorded by Sleep calls, read back from their argument text.
  for (const auto& c : calls)
    if (c.name == "Sleep") total += std::stoul(c.args);
  return total;
}

bool FakePlatform::MoveFileExA(const char* existing, const char* newName, std::uint32_t flags) {
  const Hooked hooked(*this);
  return RemoveAtRestart("MoveFileExA", Str(existing), newName, flags);
}

bool FakePlatform::RemoveAtRestart(const char* name, const std::string& p, const char* newName,
                                   std::uint32_t flags) {
  if (Fails(name, p + "," + Str(newName) + "," + Hex(flags))) return false;
  // Only what the loader asks for: a removal, which the restart carries out.
  if (newName || flags != platform::kMovefileDelayUntilReboot) {
    lastError_ = platform::kErrorInvalidParameter;
    return false;
  }
  // Any new name or other flags have already failed with invalid parameter; a path that is neither
  // a file nor a folder fails with not found.
  if (!files.count(p) && !folders.count(p)) {
    lastError_ = platform::kErrorFileNotFound;
    return false;
  }
  // Only recorded; the file or folder stays in place.
  removedAtRestart.push_back(p);
  return true;
}

// ---- FolderApi ------------------------------------------------------------

std::string FakePlatform::PathKey(const std::u16string& wide) {
  const std::u16string_view prefix = u"\\\\?\\";
  std::u16string_view path = wide;
  if (path.substr(0, prefix.size()) == prefix) path.remove_prefix(prefix.size());
  return Utf8(std::u16string(path));
}

platform::THandle FakePlatform::CreateFileW(const char16_t* path, std::uint32_t access,
                                            std::uint32_t share, std::uint32_t disposition,
                                            std::uint32_t flags) {
  const Hooked hooked(*this);
  return OpenPath("CreateFileW", PathKey(path), access, share, disposition, flags);
}

bool FakePlatform::CreateDirectoryW(const char16_t* path) {
  const Hooked hooked(*this);
  // No descriptor is passed, so the folder records empty security bytes.
  return MakeFolder("CreateDirectoryW", PathKey(path), nullptr);
}

bool FakePlatform::RemoveDirectoryW(const char16_t* path) {
  const Hooked hooked(*this);
  return RemoveFolder("RemoveDirectoryW", PathKey(path));
}

bool FakePlatform::DeleteFileW(const char16_t* path) {
  const Hooked hooked(*this);
  return DeletePath("DeleteFileW", PathKey(path));
}

std::uint32_t FakePlatform::GetFileAttributesW(const char16_t* path) {
  const Hooked hooked(*this);
  return AttributesOf("GetFileAttributesW", PathKey(path));
}

bool FakePlatform::SetFileAttributesW(const char16_t* path, std::uint32_t attributes) {
  const Hooked hooked(*this);
  const std::string p = PathKey(path);
  if (Fails("SetFileAttributesW", p + "," + Hex(attributes))) return false;
  if (!files.count(p) && !folders.count(p)) {
    lastError_ = platform::kErrorFileNotFound;
    return false;
  }
  // Only the read-only bit is kept; every other attribute is accepted and ignored.
  if (attributes & platform::kFileAttributeReadonly)
    readOnly.insert(p);
  else
    readOnly.erase(p);
  return true;
}

platform::THandle FakePlatform::FindFirstFileW(const char16_t* pattern,
                                               platform::TFindData& found) {
  const Hooked hooked(*this);
  std::string p = PathKey(pattern);
  if (Fails("FindFirstFileW", p)) return platform::kInvalidHandle;
  // Only "<folder>\*" is asked for.
  if (p.size() < 2 || p.compare(p.size() - 2, 2, "\\*") != 0) {
    lastError_ = platform::kErrorInvalidParameter;
    return platform::kInvalidHandle;
  }
  // folder is the pattern without its "\*", and it must be a known folder.
  const std::string folder = p.substr(0, p.size() - 2);
  if (!folders.count(folder)) {
    lastError_ = platform::kErrorPathNotFound;
    return platform::kInvalidHandle;
  }
  // The entries are collected once, here, so later changes to the folder are not seen through this
  // search.
  std::deque<platform::TFindData> entries;
  auto add = [&](const std::string& name, std::uint32_t attributes) {
    platform::TFindData d{};
    d.attributes = attributes;
    std::u16string wide;
    for (unsigned char c : name) wide.push_back(c);  // the tests' names are ASCII
    // Names are cut to 259 units, and the units after them stay zero from the value-initialised
    // record.
    std::copy_n(wide.begin(), std::min<std::size_t>(wide.size(), 259), d.name);
    entries.push_back(d);
  };
  // "." and ".." always come first, so the list is never empty and found is always filled.
  add(".", platform::kFileAttributeDirectory);
  add("..", platform::kFileAttributeDirectory);
  const std::string inside = folder + "\\";
  auto child = [&](const std::string& q) {
    return q.compare(0, inside.size(), inside) == 0 &&
           q.find('\\', inside.size()) == std::string::npos;
  };
  // Only direct children are listed: paths under inside with no further backslash. Folders are
  // listed before files.
  for (const auto& f : folders)
    if (child(f))
      add(f.substr(inside.size()),
          platform::kFileAttributeDirectory |
              (reparsePoints.count(f) ? platform::kFileAttributeReparsePoint : 0));
  for (const auto& [f, bytes] : files)
    if (child(f))
      add(f.substr(inside.size()),
          0x20 | (readOnly.count(f) ? platform::kFileAttributeReadonly : 0));
  // The first entry is handed back now; the rest wait for FindNextFileW under the new Search
  // handle.
  found = entries.front();
  entries.pop_front();
  const platform::THandle h = NewHandle(HandleKind::Search);
  searches_[h] = std::move(entries);
  return h;
}

bool FakePlatform::FindNextFileW(platform::THandle find, platform::TFindData& found) {
  const Hooked hooked(*this);
  if (Fails("FindNextFileW", Hex(find))) return false;
  if (!Known(find, HandleKind::Search)) return false;
  auto& left = searches_[find];
  if (left.empty()) {
    lastError_ = 18;  // ERROR_NO_MORE_FILES
    return false;
  }
  found = left.front();
  left.pop_front();
  return true;
}

bool FakePlatform::FindClose(platform::THandle find) {
  const Hooked hooked(*this);
  const bool failed = Fails("FindClose", Hex(find));
  const bool known = handles_.count(find) && handles_[find] == HandleKind::Search;
  if (known) handles_.erase(find);
  // The stored entries are dropped even for an unknown handle or an injected failure.
  searches_.erase(find);
  if (failed) return false;
  if (!known) lastError_ = platform::kErrorInvalidHandle;
  return known;
}

bool FakePlatform::MoveFileExW(const char16_t* existing, std::uint32_t flags) {
  const Hooked hooked(*this);
  return RemoveAtRestart("MoveFileExW", PathKey(existing), nullptr, flags);
}

bool FakePlatform::SetCurrentDirectoryW(const char16_t* path) {
  const Hooked hooked(*this);
  const std::string p = PathKey(path);
  if (Fails("SetCurrentDirectoryW", p)) return false;
  if (!folders.count(p)) {
    lastError_ = platform::kErrorFileNotFound;
    return false;
  }
  // The caller's text is kept as given, prefix included; currentDirectory, which GetFullPathNameA
  // uses, does not change.
  currentDirectoryW = path;
  return true;
}

std::uint32_t FakePlatform::GetSystemDirectoryW(char16_t* buffer, std::uint32_t size) {
  const Hooked hooked(*this);
  if (Fails("GetSystemDirectoryW", std::to_string(size))) return 0;
  // Returns the length copied, or the needed size with the terminator when the buffer is too
  // small.
  return CopyOutWide(Widen(systemDirectory), buffer, size);
}

std::uint32_t FakePlatform::GetWindowsDirectoryW(char16_t* buffer, std::uint32_t size) {
  const Hooked hooked(*this);
  if (Fails("GetWindowsDirectoryW", std::to_string(size))) return 0;
  return CopyOutWide(Widen(windowsDirectory), buffer, size);
}

bool FakePlatform::CreateProcessW(const char16_t* applicationName, char16_t* commandLine,
                                  std::uint32_t creationFlags, const char16_t* currentDirectory,
                                  platform::TProcessInformation& info) {
  const Hooked hooked(*this);
  const std::u16string app = applicationName ? applicationName : u"";
  const std::u16string wide = commandLine ? commandLine : u"";
  const std::u16string folder = currentDirectory ? currentDirectory : u"";
  if (Fails("CreateProcessW",
            Utf8(app) + "," + Utf8(wide) + "," + Hex(creationFlags) + "," + Utf8(folder)))
    return false;
  // The program comes from applicationName, not from the command line, and is looked up under its
  // key.
  const std::string program = PathKey(app);
  if (!IsProgram(program)) return false;
  // The system maps no image of a file that a handle may write.
  for (const auto& [handle, f] : open_)
    if (f.path == program && f.writable) {
      lastError_ = platform::kErrorSharingViolation;
      return false;
    }
  // The A-form line is recorded with best fit; this form takes no inheritance or startup data.
  StartedProcess record{wide, AnsiForm(wide), false, false, creationFlags, {}, app, folder};
  started.push_back(record);
  info.hProcess = NewHandle(HandleKind::Process);
  info.hThread = NewHandle(HandleKind::Thread);
  info.dwProcessId = 1000 + static_cast<std::uint32_t>(started.size());
  info.dwThreadId = 2000 + static_cast<std::uint32_t>(started.size());
  // A suspended child runs once its thread is resumed.
  if (creationFlags & platform::kCreateSuspended)
    suspended_[info.hThread] = started.size() - 1;
  else if (onCreateProcess)
    onCreateProcess(*this, record);
  return true;
}

std::uint32_t FakePlatform::ResumeThread(platform::THandle thread) {
  const Hooked hooked(*this);
  if (Fails("ResumeThread", Hex(thread))) return platform::kResumeFailed;
  if (!Known(thread, HandleKind::Thread)) return platform::kResumeFailed;
  // Every resume of a known thread is counted, whether or not it was held.
  ++resumed;
  // For a held start, the callback runs once and 1, the earlier suspend count, is returned; any
  // other thread returns 0.
  if (auto it = suspended_.find(thread); it != suspended_.end()) {
    const StartedProcess record = started[it->second];
    suspended_.erase(it);
    if (onCreateProcess) onCreateProcess(*this, record);
    return 1;
  }
  return 0;
}

bool FakePlatform::TerminateProcess(platform::THandle process, std::uint32_t exitCode) {
  const Hooked hooked(*this);
  if (Fails("TerminateProcess", Hex(process) + "," + Hex(exitCode))) return false;
  if (!Known(process, HandleKind::Process)) return false;
  // Only the exit code is recorded; the handle stays open and exitCode does not change.
  terminated.push_back(exitCode);
  return true;
}

}  // namespace fake
