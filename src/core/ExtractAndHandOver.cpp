#include "SetupLdr.h"

namespace core {

// Extraction comes with the inflate driver; until then a sound installer
// ends quietly after its checks.
void ExtractAndHandOver(platform::Platform&, const std::string&, const TPayloadTable&) {}

}  // namespace core
