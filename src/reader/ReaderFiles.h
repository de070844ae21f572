// setupldr_open on a file backend other than the host's, so that tests can
// script what the system answers (a file another process holds, a failed
// read). Null takes the host's. The backend must outlive the reader.
#pragma once

#include "platform/FileApi.h"
#include "setupldr_reader.h"

namespace setupldr {

setupldr_status OpenWith(platform::FileApi* files, const char* path, int32_t setupDataOffset,
                         setupldr_reader** out);

}  // namespace setupldr
