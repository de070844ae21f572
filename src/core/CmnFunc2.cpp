#include "CmnFunc2.h"

#include <cstring>
#include <iterator>

#include "ErrorReport.h"
#include "WidePaths.h"
#include "platform/SystemErrors.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

namespace {

constexpr unsigned char kQuote = 0x22;
constexpr unsigned char kSpace = 0x20;
constexpr unsigned char kBackslash = 0x5C;

char16_t FoldAscii(char16_t c) {
  return (c >= 0x61 && c <= 0x7A) ? static_cast<char16_t>(c - 0x20) : c;
}

bool EndsWithBackslash(const std::string& path) {
  return !path.empty() && static_cast<unsigned char>(path.back()) == kBackslash;
}

// Runs over one parameter from its first character to the unit that stops
// it, copying its characters to `out` unless that is null; returns their
// count. The bound is not tested inside a quoted run: the parameter grows
// to hold it rather than cut it or carry the rest over unquoted.
std::size_t ScanParam(const char16_t*& pos, char16_t* out) {
  std::size_t n = 0;
  while (*pos > 0x20 && n < static_cast<std::size_t>(MaxParamLength)) {
    const bool quoted = *pos == kQuote;
    if (quoted) ++pos;
    do {
      if (*pos == 0 || (quoted && *pos == kQuote)) break;
      if (out) out[n] = *pos;
      ++n;
      ++pos;
    } while (quoted);
    if (quoted && *pos == kQuote) ++pos;
  }
  return n;
}

}  // namespace

// ---- Command line ----------------------------------------------------------

const char16_t* CommandTailOf(const char16_t* commandLine) {
  if (commandLine == nullptr) return u"";
  const char16_t* pos = commandLine;
  // Only a space outside quotes ends the name; tabs and quotes belong to it.
  bool inQuotes = false;
  for (;; ++pos) {
    const char16_t c = *pos;
    if (c == 0) break;
    if (c == kSpace && !inQuotes) break;
    if (c == kQuote) inQuotes = !inQuotes;
  }
  while (*pos == kSpace) ++pos;
  return pos;
}

WideString TakeParam(const char16_t*& pos) {
  // Separators and empty quote pairs in any mix come before a parameter.
  for (;;) {
    while (*pos >= 0x01 && *pos <= 0x20) ++pos;
    if (pos[0] == kQuote && pos[1] == kQuote) {
      pos += 2;
      continue;
    }
    break;
  }
  // Measured first, then copied: one allocation of the exact size.
  const char16_t* start = pos;
  WideString param(ScanParam(pos, nullptr));
  ScanParam(start, param.text.get());
  return param;
}

std::int32_t CountParamsIn(const char16_t* tail) {
  std::int32_t count = 0;
  const char16_t* pos = tail;
  while (TakeParam(pos).size != 0) ++count;
  return count;
}

WideString ParamIn(const char16_t* tail, std::int32_t index) {
  WideString param;
  if (index == 0) return param;
  // A negative index runs to the end of the list and so gives the empty
  // parameter.
  std::int64_t remaining = index < 0 ? -1 : index;
  const char16_t* pos = tail;
  while (remaining != 0) {
    param = TakeParam(pos);
    if (param.size == 0) break;
    if (remaining > 0) --remaining;
  }
  return param;
}

const char16_t* CommandTail(platform::Platform& p) { return CommandTailOf(p.GetCommandLineW()); }

std::int32_t CountParams(platform::Platform& p) { return CountParamsIn(CommandTail(p)); }

WideString ParamAt(platform::Platform& p, std::int32_t index) {
  return ParamIn(CommandTail(p), index);
}

std::string ModulePath(platform::Platform& p) {
  char buffer[platform::kMaxPath] = {};
  const std::uint32_t n = p.GetModuleFileNameA(buffer, sizeof buffer);
  // A count of the buffer's size means the path was cut to fit: another
  // file's name, or none.
  if (n >= sizeof buffer) return std::string();
  return std::string(buffer, n);
}

bool HasSwitch(platform::Platform& p, const char* name) {
  const std::int32_t count = CountParams(p);
  for (std::int32_t i = 1; i <= count; ++i) {
    const WideString param = ParamAt(p, i);
    const char16_t* text = param.text.get();
    if (text[0] != u'/') continue;
    std::size_t at = 1;
    while (at < param.size && name[at - 1] != 0 &&
           FoldAscii(text[at]) == FoldAscii(static_cast<unsigned char>(name[at - 1])))
      ++at;
    if (at == param.size && name[at - 1] == 0) return true;
  }
  return false;
}

// ---- Paths, environment and the temporary folder ---------------------------

std::string WithBackslash(const std::string& path) {
  if (path.empty() || EndsWithBackslash(path)) return path;
  return path + '\\';
}

std::string WithoutBackslash(const std::string& path) {
  if (!EndsWithBackslash(path)) return path;
  return path.substr(0, path.size() - 1);
}

std::string QuoteIfSpaced(const std::string& text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= 0x20) ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= 0x20) --last;
  std::string trimmed = text.substr(first, last - first);
  if (trimmed.find(static_cast<char>(kSpace)) == std::string::npos) return trimmed;
  if (static_cast<unsigned char>(trimmed.front()) == kQuote &&
      static_cast<unsigned char>(trimmed.back()) == kQuote)
    return trimmed;
  return '"' + trimmed + '"';
}

std::string ReadEnvVar(platform::Platform& p, const std::string& name) {
  std::uint32_t size = 255;
  std::string buffer(size, '\0');
  for (;;) {
    const std::uint32_t n = p.GetEnvironmentVariableA(name.c_str(), buffer.data(), size);
    if (n == 0) return std::string();
    if (n < size) {
      buffer.resize(n);
      return buffer;
    }
    // The needed size, terminator included. Growing by at least one keeps a
    // platform that answers the offered size from looping for ever.
    size = n > size ? n : size + 1;
    buffer.resize(size);
  }
}

std::uint32_t PathAttributes(platform::Platform& p, const std::string& path) {
  const bool driveRoot = path.size() >= 2 && path[path.size() - 2] == ':' &&
                         static_cast<unsigned char>(path.back()) == kBackslash;
  const std::string queried = driveRoot ? path : WithoutBackslash(path);
  // Critical-error dialogs off for the one query. Nothing between the two
  // mode changes can raise, so no cleanup scope is needed to put the mode
  // back (and a destructor must not: Scope.h).
  const std::uint32_t previous = p.SetErrorMode(platform::kSemFailCriticalErrors);
  const std::uint32_t attributes = p.GetFileAttributesA(queried.c_str());
  p.SetErrorMode(previous);
  return attributes;
}

bool IsDirectory(platform::Platform& p, const std::string& path) {
  const auto attributes = static_cast<std::int32_t>(PathAttributes(p, path));
  return attributes >= 0 && (attributes & platform::kFileAttributeDirectory) != 0;
}

std::string WindowsDir(platform::Platform& p) {
  char buffer[platform::kMaxPath] = {};
  const std::uint32_t n = p.GetWindowsDirectoryA(buffer, sizeof buffer);
  // 0 is a failure and a count of the buffer's size or more asks for a larger
  // one: in both the buffer was not filled.
  if (n == 0 || n >= sizeof buffer) return std::string();
  const void* end = std::memchr(buffer, 0, sizeof buffer);
  return std::string(buffer, end ? static_cast<const char*>(end) - buffer : sizeof buffer);
}

std::string TempVariable(platform::Platform& p, const char* name, const char16_t* wideName) {
  WideText wide;
  const std::uint32_t n = p.GetEnvironmentVariableW(wideName, wide.text(), kMaxWideText);
  // Unset, empty or not read: as the ANSI read finds it.
  bool exact = n == 0 || n >= kMaxWideText;
  if (!exact) {
    wide.text()[n] = 0;
    char ansi[platform::kMaxPath];
    exact = ExactAnsiForm(p, wide.text(), ansi);
  }
  if (exact) return ReadEnvVar(p, name);
  // Never another folder because of the name: a folder that is there but
  // cannot be named in ANSI ends the run.
  return ShortAnsiPath(p, wide, kTempFolderNameText);
}

std::string TempDirectory(platform::Platform& p) {
  std::string chosen = TempVariable(p, "TMP", u"TMP");
  if (chosen.empty() || !IsDirectory(p, chosen)) {
    chosen = TempVariable(p, "TEMP", u"TEMP");
    if (chosen.empty() || !IsDirectory(p, chosen)) chosen = WindowsDir(p);
  }
  if (chosen.empty()) return std::string();
  char buffer[platform::kMaxPath] = {};
  const std::uint32_t n = p.GetFullPathNameA(chosen.c_str(), sizeof buffer, buffer);
  // A count of the buffer's size or more is the size a longer path needs;
  // nothing was written, and a cut path would name another folder.
  if (n == 0 || n >= sizeof buffer) return std::string();
  return WithBackslash(std::string(buffer, n));
}

}  // namespace LOADER_CORE_FLOW
}  // namespace core
