// The exit codes of SetupFolder.exe's own endings, which the installer
// passes on. Here rather than beside its texts so that sfxtool's help can
// name them without reaching into the setup program.
#pragma once

namespace folder {

// Its own failures end with this code, which no common command's codes
// (0 to a few thousand, Windows error codes, HRESULTs 0x8xxxxxxx) meet:
// "SF" and 1.
constexpr int kExitFolderFailed = 0x53460001;
// A cancel in the progress window ends with this one ("SF" and 2): nothing
// was run, nothing is left.
constexpr int kExitFolderCancelled = 0x53460002;

}  // namespace folder
