// The generic setup program's whole run, on the platform interfaces: started
// by the loader like any setup program, it reads the folder that the
// installer's setup data carry, writes it into a new folder "files" inside
// its own (the loader's private folder, whose access list it inherits),
// runs the author's command there with the installer's parameters
// appended, removes everything again and ends with the command's exit code.
// Its own failures end in one box (or event-log entry) and
// kExitFolderFailed; a cancel in the progress window ends quietly in
// kExitFolderCancelled.
#pragma once

#include "core/FailureFlow.h"
#include "folder/ExtractionProgress.h"
#include "platform/FolderApi.h"
#include "platform/Platform.h"

namespace folder {
inline namespace LOADER_CORE_FLOW {

// The files' folder inside the program's own folder.
inline constexpr char16_t kFilesFolder[] = u"files";

int SetupFolderMain(platform::Platform& p, platform::FolderApi& f, ProgressView& view);

}  // namespace LOADER_CORE_FLOW
}  // namespace folder
