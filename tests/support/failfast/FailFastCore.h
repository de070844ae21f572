// The core with the stub's fail-fast flow, beside the one whose failures
// are thrown (library loader_core_failfast: the same sources, in the
// namespace of their flow, src/core/FailureFlow.h). A failure there ends
// the process; here that end comes back as the run's exit code.
#pragma once

#include "folder/ExtractionProgress.h"
#include "platform/FolderApi.h"
#include "platform/Platform.h"

namespace failfast {

// LoaderMain of that build: its exit code, whether it returned or a
// failure ended it. Failed allocations raise its out-of-memory failure.
int LoaderMain(platform::Platform& p);

// The same for the generic setup program's run (folder::SetupFolderMain).
int SetupFolderMain(platform::Platform& p, platform::FolderApi& f, folder::ProgressView& view);

}  // namespace failfast
