#include "SetupLdr.h"

namespace core {

// The header record and the start-up question come with the entry-record
// reader; until then every sound payload goes straight on.
bool ConfirmInstall(platform::Platform&, ByteFile&) { return true; }

}  // namespace core
