// The start-up phase after the payload check: the setup header and the
// question whether to go on.
#pragma once

#include "ByteFile.h"
#include "FailureFlow.h"
#include "SetupEnt.h"
#include "Struct.h"
#include "platform/Platform.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

// The switch that skips the question: "/SP-", any ASCII case.
inline constexpr const char* kNoPromptSwitch = "SP-";

// Reads the setup header record (6 strings, 86 bytes) from `own`, which is
// positioned just after the setup-data identifier, into `header`, and asks
// whether to install the product it names unless the header's
// NoStartupPrompt bit or the /SP- switch says not to. Returns true to go on,
// false when the user did not answer Yes (a box that cannot be shown
// declines too, and so does a session where no one can answer: the question
// is then logged as not asked, see ShowBox). A damaged header block raises
// the damaged-files failure; every other failure (a short read, the
// inflate's internal error, memory, a question longer than the formatter
// allows) passes unchanged. A header block that ends after `blockEnd` is
// damaged too.
bool ConfirmInstall(platform::Platform& p, ByteFile& own, THeaderRecord& header,
                    std::int64_t blockEnd = kNoRegionEnd);

}  // namespace LOADER_CORE_FLOW
}  // namespace core
