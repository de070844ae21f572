#include "CheckedBlock.h"

#include <zlib.h>

#include "Inflate.h"
#include "core/Exceptions.h"
#include "core/Scope.h"
#include "core/Struct.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

namespace {

std::uint32_t Adler(const void* bytes, std::int32_t count) {
  return static_cast<std::uint32_t>(
      adler32(1, static_cast<const Bytef*>(bytes), static_cast<uInt>(count)));
}

}  // namespace

bool ReadBlockHeader(ByteFile& f, TBlockHeader& header, std::uint32_t* computed) {
  std::uint8_t raw[kBlockHeaderSize];
  ByteFileRead(f, raw, 4);
  ByteFileRead(f, raw + 4, kBlockHeaderSize - 4);
  header.HeaderAdler = ReadLE32(raw);
  header.PackedSize = ReadLE32Signed(raw + 4);
  header.UnpackedSize = ReadLE32Signed(raw + 8);
  header.DataAdler = ReadLE32(raw + 12);
  const std::uint32_t sum = Adler(raw + 4, kBlockHeaderSize - 4);
  if (computed) *computed = sum;
  return sum == header.HeaderAdler;
}

void ReadCheckedBlock(ByteFile& f, void* buffer, std::int32_t count) {
  // No block can declare a negative size; nothing is read for one.
  if (count < 0) Raise(EZlibDataError());

  TBlockHeader h;
  const bool intact = ReadBlockHeader(f, h);
  // The size test comes first: a damaged UnpackedSize fails here.
  if (h.UnpackedSize != count) Raise(EZlibDataError());
  if (!intact) Raise(EZlibDataError());

  if (h.PackedSize == kStoredBlock) {
    if (count > 0) ByteFileRead(f, buffer, count);
    if (Adler(buffer, count) != h.DataAdler) Raise(EZlibDataError());
    return;
  }
  // Any other negative size has no meaning; as a source limit it would be
  // taken at face value.
  if (h.PackedSize < 0) Raise(EZlibDataError());
  // Exactly count bytes: a stream that ends early would leave the rest of
  // the buffer unwritten, and its caller would read it as data.
  TTransferState state{&f, buffer, h.PackedSize, count, true, false};
  std::uint32_t adler = 0;
  if (!InflateWithCallbacks(ReadFromSource, WriteToSink, &state, adler) || state.SinkLeft != 0)
    Raise(EZlibDataError());
  if (adler != h.DataAdler) Raise(EZlibDataError());
}

}  // namespace LOADER_CORE_FLOW
}  // namespace core
