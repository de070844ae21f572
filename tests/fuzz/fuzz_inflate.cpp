// InflateBetween with memory and file endpoints and arbitrary limits,
// against a reference inflate of the same bytes.
//
// Input: a flag byte, the source limit and the sink limit (32-bit LE each),
// then the stream bytes.
//   bit 0: the source is a file     bit 1: the sink is a file
//   bit 2: the sink's disk holds (bits 3-7) x 512 bytes
// A memory source holds its limit's bytes and a memory sink is exactly its
// limit's size, as the callers promise; a file limit is taken as it is.
//
// Invariants: sizes no buffer can have are refused before anything is read;
// true means the reference reached the stream's end within both limits and
// the sink holds exactly its output with the right Adler-32; false means the
// output went past the sink's limit and the sink holds its first bytes up to
// the limit; each failure kind and code matches the reference's outcome;
// the sink only ever receives a prefix of the true output; Adler is left
// alone unless the result is true; nothing outside the buffers is touched.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "RefInflate.h"
#include "core/ByteFile.h"
#include "core/Exceptions.h"
#include "core/zlib/Inflate.h"
#include "support/FakePlatform.h"

namespace {

using fuzzcheck::RefDelivery;
using fuzzcheck::RefInflate;

constexpr std::int32_t kMaxMemorySink = 1 << 17;  // past one 64 KiB chunk
constexpr std::uint8_t kUntouched = 0x5A;
constexpr std::uint32_t kAdlerUnset = 0xDEADBEEF;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9 || size > 60000) return 0;
  const std::uint8_t flags = data[0];
  std::int32_t sourceSize = fuzzcheck::LE32(data + 1);
  std::int32_t sinkSize = fuzzcheck::LE32(data + 5);
  const std::uint8_t* stream = data + 9;
  const auto len = static_cast<std::int32_t>(size - 9);
  const bool sourceIsFile = flags & 1;
  const bool sinkIsFile = flags & 2;
  const bool diskLimited = sinkIsFile && (flags & 4);
  const std::uint32_t diskCapacity = (flags >> 3) * 512u;

  if (!sourceIsFile && sourceSize > len) sourceSize = len;
  if (!sinkIsFile && sinkSize > kMaxMemorySink) sinkSize %= kMaxMemorySink + 1;

  fake::FakePlatform p;
  if (diskLimited) p.diskCapacity = diskCapacity;
  // Copies of exactly the promised size: ASan catches a step outside them.
  auto memSource = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(len));
  if (len) std::memcpy(memSource.get(), stream, static_cast<std::size_t>(len));
  const std::size_t sinkRoom = !sinkIsFile && sinkSize > 0 ? static_cast<std::size_t>(sinkSize) : 0;
  auto memSink = std::make_unique<std::uint8_t[]>(sinkRoom);
  std::memset(memSink.get(), kUntouched, sinkRoom);

  core::ByteFile sourceFile, sinkFile;
  if (sourceIsFile) {
    p.files["C:\\in"] = fake::Bytes(stream, stream + len);
    sourceFile = core::ByteFileOpen(p, "C:\\in");
  }
  if (sinkIsFile) sinkFile = core::ByteFileCreate(p, "C:\\Temp\\out");

  // In the order of RefDelivery::Kind, then out of memory, which never fits.
  enum Kind { True, False, Data, Internal, Io, Memory } kind = True;
  int code = 0;
  std::uint32_t adler = kAdlerUnset;
  try {
    const bool done = core::InflateBetween(
        sourceIsFile ? static_cast<void*>(&sourceFile) : memSource.get(), sourceSize, sourceIsFile,
        sinkIsFile ? static_cast<void*>(&sinkFile) : memSink.get(), sinkSize, sinkIsFile, adler);
    kind = done ? True : False;
  } catch (const core::EZlibDataError&) {
    kind = Data;
  } catch (const core::EZlibInternalError& e) {
    kind = Internal;
    code = e.Code();
  } catch (const core::EInOutError& e) {
    kind = Io;
    code = e.IoCode();
  } catch (const core::EOutOfMemory&) {
    kind = Memory;
  }
  if (sourceIsFile) core::ByteFileClose(sourceFile);
  if (sinkIsFile) core::ByteFileClose(sinkFile);
  FUZZ_REQUIRE(p.OpenHandleCount() == 0, "");
  const std::string where = "kind " + std::to_string(kind) + " code " + std::to_string(code) +
                            " source " + std::to_string(sourceSize) + " sink " +
                            std::to_string(sinkSize) + " length " + std::to_string(len);
  if (kind != True) FUZZ_REQUIRE(adler == kAdlerUnset, where);

  if (sourceSize < 0 || sinkSize < -1 || (sinkSize == -1 && !sinkIsFile)) {
    FUZZ_REQUIRE(kind == Data, where);
    FUZZ_REQUIRE(p.CountCalls("ReadFile") == 0 && p.CountCalls("WriteFile") == 0, where);
    return 0;
  }

  RefDelivery expected;
  std::vector<std::uint8_t> out;
  if (sourceIsFile && sourceSize > len) {
    // The first piece already runs past the end of the file.
    expected.kind = RefDelivery::Io;
    expected.code = 100;
  } else {
    const RefInflate ref = fuzzcheck::Inflate(stream, static_cast<std::size_t>(sourceSize));
    expected = fuzzcheck::Deliver(
        ref, sinkSize, diskLimited ? std::optional<std::uint64_t>(diskCapacity) : std::nullopt);
    out = ref.out;
  }
  FUZZ_REQUIRE(static_cast<int>(kind) == static_cast<int>(expected.kind) && code == expected.code,
               where + ", expected kind " + std::to_string(expected.kind) + " code " +
                   std::to_string(expected.code));

  // The sink holds exactly the expected first bytes and nothing else.
  const std::vector<std::uint8_t> want(out.begin(),
                                       out.begin() + static_cast<std::ptrdiff_t>(expected.written));
  if (sinkIsFile) {
    FUZZ_REQUIRE(p.files["C:\\Temp\\out"] == want, where);
  } else {
    FUZZ_REQUIRE(want.size() <= sinkRoom, where);
    FUZZ_REQUIRE(want.empty() || std::memcmp(memSink.get(), want.data(), want.size()) == 0, where);
    for (std::size_t i = want.size(); i < sinkRoom; ++i)
      FUZZ_REQUIRE(memSink[i] == kUntouched, where + " byte " + std::to_string(i));
  }
  if (kind == True)
    FUZZ_REQUIRE(adler == adler32(1, out.data(), static_cast<uInt>(out.size())), where);
  return 0;
}
