#include "CommandProgram.h"

#include <utility>

namespace folder {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The path as CreateProcessW would look for it: ".exe" added when its last
// component has no extension.
std::string WithExe(std::string_view path) {
  std::size_t last = path.size();
  while (last > 0 && !IsSeparator(path[last - 1])) --last;
  std::string out(path);
  if (path.find('.', last) == std::string_view::npos) out += ".exe";
  return out;
}

// The word's components below the folder, '/' between them: "." skipped,
// ".." the one before dropped, empty ones (doubled separators) skipped, as
// Windows reads a path. False when a ".." would leave the folder.
bool BelowFolder(std::string_view word, std::string& name) {
  for (std::size_t i = 0; i <= word.size();) {
    std::size_t end = i;
    while (end < word.size() && !IsSeparator(word[end])) ++end;
    const std::string_view part = word.substr(i, end - i);
    if (part == "..") {
      if (name.empty()) return false;
      const std::size_t slash = name.rfind('/');
      name.resize(slash == std::string::npos ? 0 : slash);
    } else if (!part.empty() && part != ".") {
      if (!name.empty()) name += '/';
      name += part;
    }
    i = end + 1;
  }
  return true;
}

// The folder's file that is `name`, with ".exe" first when it has no
// extension (as CreateProcessW would), else as it is, then the other way;
// null when none is.
const Entry* FolderFile(const std::vector<Entry>& entries, const std::string& name) {
  for (const std::string& wanted : {WithExe(name), name, name + ".exe"}) {
    const std::u32string key = NameKey(wanted);
    for (const auto& e : entries)
      if (e.kind == EntryKind::kFile && NameKey(e.name) == key) return &e;
  }
  return nullptr;
}

}  // namespace

CommandProgram FindCommandProgram(std::string_view command, const std::vector<Entry>& entries,
                                  std::string_view systemFolder, std::string_view windowsFolder,
                                  FileQuery& files) {
  CommandProgram found;
  std::size_t at = 0;
  while (at < command.size() && IsBlank(command[at])) ++at;
  std::string_view word;
  if (at < command.size() && command[at] == '"') {
    const std::size_t close = command.find('"', at + 1);
    word = command.substr(at + 1, close == std::string_view::npos ? close : close - at - 1);
    found.rest = close == std::string_view::npos ? command.size() : close + 1;
  } else {
    found.rest = at;
    while (found.rest < command.size() && !IsBlank(command[found.rest])) ++found.rest;
    word = command.substr(at, found.rest - at);
  }
  if (word.empty()) return found;

  const auto take = [&](CommandProgram::Where where, std::string path) {
    found.where = where;
    found.path = std::move(path);
    return found;
  };
  const bool drive =
      word.size() >= 3 && IsLetter(word[0]) && word[1] == ':' && IsSeparator(word[2]);
  const bool unc = word.size() >= 2 && IsSeparator(word[0]) && IsSeparator(word[1]);
  if (drive || unc) {
    std::string path = WithExe(word);
    return files.IsFile(path) ? take(CommandProgram::Where::kPath, std::move(path)) : found;
  }
  // From the root of whatever drive is current.
  if (IsSeparator(word[0])) return found;
  std::string name;
  if (!BelowFolder(word, name)) return found;
  if (const Entry* e = FolderFile(entries, name))
    return take(CommandProgram::Where::kFiles, e->name);
  // Only a bare name is looked for outside the folder: ".\setup.exe" means
  // the folder's own, nothing else.
  if (word.find_first_of("\\/") != std::string_view::npos || NameFault(word)) return found;
  for (const std::string_view folder : {systemFolder, windowsFolder}) {
    if (folder.empty()) continue;
    std::string path = std::string(folder) + "\\" + WithExe(word);
    if (files.IsFile(path)) return take(CommandProgram::Where::kPath, std::move(path));
  }
  return found;
}

}  // namespace folder
