#include "Inflate.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "core/ErrorReport.h"
#include "core/Exceptions.h"
#include "core/Scope.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

namespace {

// Indexed by the end-of-input flag: Z_FINISH only once the source is dry.
constexpr int kFlush[2] = {Z_NO_FLUSH, Z_FINISH};

struct BufferRelease {
  void operator()(std::uint8_t* p) const noexcept { ::operator delete(p); }
};
using Buffer = std::unique_ptr<std::uint8_t, BufferRelease>;

Buffer AllocateBuffer() {
  void* p = ::operator new(static_cast<std::size_t>(InflateBufferSize), std::nothrow);
  if (!p) RaiseOutOfMemory();
  return Buffer(static_cast<std::uint8_t*>(p));
}

[[noreturn]] void RaiseForResult(int code) {
  if (code == Z_DATA_ERROR) Raise(EZlibDataError());
  Raise(ZlibInternalFailure(code));
}

// The loop of one call: reads pieces, inflates them, hands the output out.
bool Pump(z_stream& z, std::uint8_t* input, std::uint8_t* output, TReadProc readProc,
          TWriteProc writeProc, void* data, std::uint32_t& adler) {
  bool endOfInput = false;
  for (;;) {
    if (z.avail_in == 0) {
      z.next_in = input;
      z.total_in = 0;
      if (!endOfInput) {
        const std::int32_t got = readProc(input, InflateBufferSize, data);
        // A count outside the buffer would let zlib read past it.
        if (got < 0 || got > InflateBufferSize) Raise(ZlibInternalFailure(Z_STREAM_ERROR));
        z.avail_in = static_cast<uInt>(got);
        if (got == 0) endOfInput = true;
      }
    }
    z.next_out = output;
    z.avail_out = static_cast<uInt>(InflateBufferSize);
    z.total_out = 0;
    const int rc = ZCheck(inflate(&z, kFlush[endOfInput ? 1 : 0]));
    if (rc != Z_OK && rc != Z_STREAM_END) RaiseForResult(rc);
    const auto produced = static_cast<std::int32_t>(z.total_out);
    if (produced != 0 && writeProc(output, produced, data) != produced) return false;
    if (rc == Z_STREAM_END) break;
  }
  // The running Adler-32 of every chunk handed out. zlib keeps exactly that
  // in z.adler, updated chunk by chunk as it writes the output (it checks
  // the trailer against it), so the output is not read a second time to
  // compute it again: that second pass cost a tenth of the extraction time.
  adler = static_cast<std::uint32_t>(z.adler);
  return true;
}

}  // namespace

void* InflateAlloc(void*, unsigned items, unsigned size) noexcept {
  if (size != 0 && items > std::numeric_limits<std::size_t>::max() / size) return nullptr;
  return ::operator new(static_cast<std::size_t>(items) * size, std::nothrow);
}

void InflateFree(void*, void* address) noexcept { ::operator delete(address); }

int ZCheck(int code) {
  if (code == Z_MEM_ERROR) RaiseOutOfMemory();
  return code;
}

bool InflateWithCallbacks(TReadProc readProc, TWriteProc writeProc, void* data,
                          std::uint32_t& adler) {
  // Released by their owners on every way out: output first, then input.
  Buffer input = AllocateBuffer();
  Buffer output = AllocateBuffer();

  z_stream z;
  std::memset(&z, 0, sizeof z);
  z.zalloc = InflateAlloc;
  z.zfree = InflateFree;
  const int init = ZCheck(inflateInit_(&z, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))));
  if (init != Z_OK) Raise(ZlibInternalFailure(init));

  bool result = false;
  WithCleanup(
      [&] { result = Pump(z, input.get(), output.get(), readProc, writeProc, data, adler); },
      [&] {
        const int end = ZCheck(inflateEnd(&z));
        if (end != Z_OK) Raise(ZlibInternalFailure(end));
      });
  return result;
}

std::int32_t ReadFromSource(void* buffer, std::int32_t count, void* data) {
  auto& state = *static_cast<TTransferState*>(data);
  std::int32_t n = count;
  if (state.SourceLeft < n) n = state.SourceLeft;
  if (n <= 0) return 0;  // exhausted; InflateBetween keeps SourceLeft from going negative
  if (state.SourceIsFile) {
    ByteFileRead(*static_cast<ByteFile*>(state.Source), buffer, n);
  } else {
    std::memcpy(buffer, state.Source, static_cast<std::size_t>(n));
    state.Source = static_cast<std::uint8_t*>(state.Source) + n;
  }
  state.SourceLeft -= n;
  return n;
}

std::int32_t WriteToSink(const void* buffer, std::int32_t count, void* data) {
  auto& state = *static_cast<TTransferState*>(data);
  std::int32_t n = count;
  if (state.SinkLeft != -1 && state.SinkLeft < n) n = state.SinkLeft;
  if (n <= 0) return 0;
  if (state.SinkIsFile) {
    ByteFileWrite(*static_cast<ByteFile*>(state.Sink), buffer, n);
  } else {
    std::memcpy(state.Sink, buffer, static_cast<std::size_t>(n));
    state.Sink = static_cast<std::uint8_t*>(state.Sink) + n;
  }
  if (state.SinkLeft != -1) state.SinkLeft -= n;
  return n;
}

bool InflateBetween(void* source, std::int32_t sourceSize, bool sourceIsFile, void* sink,
                    std::int32_t sinkSize, bool sinkIsFile, std::uint32_t& adler) {
  // Sizes come from the payload: one that no buffer can have is corrupt data.
  if (sourceSize < 0 || sinkSize < -1 || (sinkSize == -1 && !sinkIsFile)) Raise(EZlibDataError());
  TTransferState state{source, sink, sourceSize, sinkSize, sourceIsFile, sinkIsFile};
  return InflateWithCallbacks(ReadFromSource, WriteToSink, &state, adler);
}

}  // namespace LOADER_CORE_FLOW
}  // namespace core
