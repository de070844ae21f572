#include "ConfirmInstall.h"

#include "Boxes.h"
#include "CmnFunc2.h"
#include "ErrorReport.h"
#include "Exceptions.h"
#include "FormatText.h"
#include "Scope.h"
#include "SetupEnt.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

bool ConfirmInstall(platform::Platform& p, ByteFile& own, THeaderRecord& header,
                    std::int64_t blockEnd) {
  // Only the header read is in this scope: a damaged block means damaged
  // files; its other failures (short read, internal error, memory) pass.
  DataErrorIsDamage(
      [&] { ReadEntryRecord(own, header, kHeaderRecordSize, kHeaderStringCount, blockEnd); });
  if (header.NoStartupPrompt()) return true;
  if (HasSwitch(p, kNoPromptSwitch)) return true;
  const std::string question =
      FormatText(kStartupQuestion, {FormatArg::ZeroTerminated(header.InstallTitle())});
  // Only an explicit Yes consents; a box that cannot be shown (0) declines,
  // and so does a session where no one can answer it.
  return ShowBox(p, question.c_str(), kQuestionCaption, platform::kMbYesNoIconQuestion) ==
         platform::kIdYes;
}

}  // namespace LOADER_CORE_FLOW
}  // namespace core
