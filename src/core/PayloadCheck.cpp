#include "PayloadCheck.h"

#include <cstring>

#include "ErrorReport.h"

namespace core {

TPayloadTable ReadAndCheckPayload(ByteFile& own) {
  const std::uint32_t length = ByteFileSize(own);
  // A file shorter than the table makes the position negative, so the seek
  // fails with the system's code before anything is read.
  ByteFileSeek(own, static_cast<std::int32_t>(length - kPayloadTableSize));
  std::uint8_t raw[kPayloadTableSize];
  ByteFileRead(own, raw, kPayloadTableSize);
  const TPayloadTable table = DecodePayloadTable(raw);
  if (table.TableId != kTableId) FailCorrupted();
  if (static_cast<std::uint32_t>(table.TotalLength) != length) FailCorrupted();

  ByteFileSeek(own, table.SetupDataOffset);
  std::uint8_t id[kSetupDataId.size()];
  ByteFileRead(own, id, sizeof id);
  if (std::memcmp(id, kSetupDataId.data(), sizeof id) != 0) FailCorrupted();
  return table;
}

}  // namespace core
