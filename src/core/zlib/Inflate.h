// The streaming inflate driver: one zlib stream from a read procedure to a
// write procedure in chunks of at most 65536 bytes, with the Adler-32 of the
// output; and its file and memory endpoints with byte limits.
#pragma once

#include <cstdint>

#include "core/ByteFile.h"
#include "core/FailureFlow.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

constexpr std::int32_t InflateBufferSize = 65536;

// Returns how many bytes it placed at buffer (0: input exhausted).
using TReadProc = std::int32_t (*)(void* buffer, std::int32_t count, void* data);
// Returns how many bytes it took; anything but count is a failure.
using TWriteProc = std::int32_t (*)(const void* buffer, std::int32_t count, void* data);

// True: the stream ended and every byte was taken; adler is then set.
// False: the write procedure took fewer bytes than offered.
// A read procedure that reports a count outside 0..65536 is refused as
// EZlibInternalError (Z_STREAM_ERROR) before zlib sees it.
bool InflateWithCallbacks(TReadProc readProc, TWriteProc writeProc, void* data,
                          std::uint32_t& adler);

struct TTransferState {
  void* Source;  // ByteFile* or the next byte to read
  void* Sink;    // ByteFile* or the next byte to write
  std::int32_t SourceLeft;
  std::int32_t SinkLeft;  // -1: no limit
  bool SourceIsFile;
  bool SinkIsFile;
};

// Source and sink are a ByteFile* (positioned) when the flag says file, or
// the first byte of a buffer. sinkSize -1 means no limit, for a file sink
// only. A negative sourceSize, a sinkSize below -1, or an unbounded memory
// sink is refused as EZlibDataError before anything is allocated or read.
bool InflateBetween(void* source, std::int32_t sourceSize, bool sourceIsFile, void* sink,
                    std::int32_t sinkSize, bool sinkIsFile, std::uint32_t& adler);

// The endpoints InflateBetween hands to the driver; data is a TTransferState.
std::int32_t ReadFromSource(void* buffer, std::int32_t count, void* data);
std::int32_t WriteToSink(const void* buffer, std::int32_t count, void* data);

// zlib's allocator pair. InflateAlloc never raises: a failed or overflowing
// request gives null, which zlib reports as Z_MEM_ERROR.
void* InflateAlloc(void* opaque, unsigned items, unsigned size) noexcept;
void InflateFree(void* opaque, void* address) noexcept;

// Z_MEM_ERROR raises the out-of-memory failure; any other code comes back.
int ZCheck(int code);

}  // namespace LOADER_CORE_FLOW
}  // namespace core
