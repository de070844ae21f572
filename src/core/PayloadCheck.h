// Finding and checking the payload: the offset table at the end of the
// installer and the setup-data identifier it points at.
#pragma once

#include "ByteFile.h"
#include "Struct.h"

namespace core {

// Reads the table from the last 40 bytes, checks its identifier and length,
// then the setup-data identifier. Leaves the file positioned just after that
// identifier. A mismatch is the damaged-files failure; a short read is I/O
// error 100.
TPayloadTable ReadAndCheckPayload(ByteFile& own);

}  // namespace core
