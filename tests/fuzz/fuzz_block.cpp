// Checksummed blocks and entry records on arbitrary block bytes, against a
// reference reading of the same bytes.
//
// Input: one control byte, then the bytes of the file from the block on.
//   bits 0-1: 0 ReadEntryRecord into THeaderRecord; 1 ReadCheckedBlock with
//             the declared size; 2 ReadCheckedBlock with a size near it;
//             3 ReadEntryFields with other string counts and fixed parts
//   bits 2-4: the string count (mode 3) or the size's offset (mode 2)
//   bits 5-7: the fixed part's capacity (mode 3)
//
// Invariants: the outcome (success, or which failure with which code) is
// the reference's; on success the data, the strings and the fixed part are
// the reference's, nothing past them is written and the file stands right
// after the block; the caller's buffers are exactly sized, so any access
// outside them is caught; every string is released and the file closed.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "RefInflate.h"
#include "core/ByteFile.h"
#include "core/Exceptions.h"
#include "core/SetupEnt.h"
#include "core/Struct.h"
#include "core/zlib/CheckedBlock.h"
#include "support/FakePlatform.h"

namespace {

using fuzzcheck::LE32;

// What a reading ends in: success, or a failure kind with its code.
struct Outcome {
  enum Kind { Ok, Data, Internal, Io, Memory } kind = Ok;
  int code = 0;
  bool operator==(const Outcome&) const = default;
  std::string Text() const {
    static const char* names[] = {"ok", "data error", "internal error", "I/O error", "memory"};
    return std::string(names[kind]) + " " + std::to_string(code);
  }
};

struct RefBlock {
  Outcome outcome;
  std::vector<std::uint8_t> data;  // on success
  std::int32_t consumed = 0;       // bytes of the block, header included
};

// The block at b[0..n) read with the expected size count, as the format says.
RefBlock ReadRef(const std::uint8_t* b, std::size_t n, std::int32_t count) {
  RefBlock r;
  auto fail = [&](Outcome::Kind k, int code = 0) {
    r.outcome = {k, code};
    return r;
  };
  if (count < 0) return fail(Outcome::Data);
  if (n < 16) return fail(Outcome::Io, 100);
  const std::int32_t packed = LE32(b + 4);
  if (LE32(b + 8) != count) return fail(Outcome::Data);
  if (adler32(1, b + 4, 12) != static_cast<std::uint32_t>(LE32(b))) return fail(Outcome::Data);
  const auto dataAdler = static_cast<std::uint32_t>(LE32(b + 12));
  const std::size_t after = n - 16;
  if (packed == -1) {
    if (after < static_cast<std::size_t>(count)) return fail(Outcome::Io, 100);
    r.data.assign(b + 16, b + 16 + count);
    r.consumed = 16 + count;
  } else {
    if (packed < -1) return fail(Outcome::Data);
    // The stream is read in one piece here (the file is shorter than 64 KiB).
    if (static_cast<std::size_t>(packed) > after) return fail(Outcome::Io, 100);
    const fuzzcheck::RefInflate z = fuzzcheck::Inflate(b + 16, static_cast<std::size_t>(packed));
    const fuzzcheck::RefDelivery d = fuzzcheck::Deliver(z, count);
    switch (d.kind) {
      case fuzzcheck::RefDelivery::True: break;
      case fuzzcheck::RefDelivery::Internal: return fail(Outcome::Internal, d.code);
      default: return fail(Outcome::Data);  // corrupt, or more than count
    }
    r.data = z.out;
    r.consumed = 16 + packed;
  }
  if (adler32(1, r.data.data(), static_cast<uInt>(r.data.size())) != dataAdler)
    return fail(Outcome::Data);
  return r;
}

struct RefRecord {
  Outcome outcome;
  std::vector<std::string> strings;
  std::vector<std::uint8_t> fixed;  // the bytes copied into the fixed part
};

RefRecord ParseRef(const std::vector<std::uint8_t>& data, std::int32_t strCount,
                   std::int32_t capacity) {
  RefRecord r;
  std::size_t at = 0;
  for (std::int32_t i = 0; i < strCount; ++i) {
    if (data.size() - at < 4) {
      r.outcome = {Outcome::Data, 0};
      return r;
    }
    const std::int32_t length = LE32(data.data() + at);
    at += 4;
    if (length < 0 || static_cast<std::size_t>(length) > data.size() - at) {
      r.outcome = {Outcome::Data, 0};
      return r;
    }
    r.strings.emplace_back(reinterpret_cast<const char*>(data.data() + at), length);
    at += static_cast<std::size_t>(length);
  }
  const std::size_t rest = data.size() - at;
  const auto room = static_cast<std::size_t>(capacity);
  const std::size_t copied = rest < room ? rest : room;
  r.fixed.assign(data.begin() + static_cast<std::ptrdiff_t>(at),
                 data.begin() + static_cast<std::ptrdiff_t>(at + copied));
  return r;
}

template <typename Body>
Outcome Run(Body&& body) {
  try {
    body();
  } catch (const core::EZlibDataError&) {
    return {Outcome::Data, 0};
  } catch (const core::EZlibInternalError& e) {
    return {Outcome::Internal, e.Code()};
  } catch (const core::EInOutError& e) {
    return {Outcome::Io, e.IoCode()};
  } catch (const core::EOutOfMemory&) {
    return {Outcome::Memory, 0};
  }
  return {};
}

// memcmp with a null pointer is undefined even for no bytes.
bool SameBytes(const void* a, const void* b, std::size_t n) {
  return n == 0 || std::memcmp(a, b, n) == 0;
}

constexpr std::int32_t kPrefix = 3;  // the block does not start the file
constexpr std::uint8_t kUntouched = 0xA5;

void CheckStrings(const core::CountedString* strings, const RefRecord& ref) {
  for (std::size_t i = 0; i < ref.strings.size(); ++i) {
    const core::CountedString s = strings[i];
    FUZZ_REQUIRE(s != nullptr, std::to_string(i));
    const std::int32_t length = core::CountedStringLength(s);
    FUZZ_REQUIRE(static_cast<std::size_t>(length) == ref.strings[i].size(), std::to_string(i));
    FUZZ_REQUIRE(SameBytes(s, ref.strings[i].data(), ref.strings[i].size()) && s[length] == '\0',
                 std::to_string(i));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 60000) return 0;
  const std::uint8_t control = data[0];
  const std::uint8_t* block = data + 1;
  const std::size_t n = size - 1;
  const int mode = control & 3;
  const int small = (control >> 2) & 7;
  const int large = (control >> 5) & 7;

  fake::FakePlatform p;
  fake::Bytes file(kPrefix, 'J');
  file.insert(file.end(), block, block + n);
  p.files["C:\\block"] = file;
  core::ByteFile f = core::ByteFileOpen(p, "C:\\block");
  core::ByteFileSeek(f, kPrefix);
  const std::int32_t declared = n >= 12 ? LE32(block + 8) : 0;

  Outcome got;
  std::string where = "mode " + std::to_string(mode);
  if (mode == 0 || mode == 3) {
    static const std::int32_t capacities[] = {0, 1, 4, 16, 61, 62, 63, 100};
    const std::int32_t strCount = mode == 0 ? core::kHeaderStringCount : small;
    const std::int32_t capacity = mode == 0 ? core::kHeaderFixedSize : capacities[large];
    // Exactly sized, so that ASan sees any write past them.
    auto record = std::make_unique<core::THeaderRecord>();
    auto strings = std::make_unique<core::CountedString[]>(static_cast<std::size_t>(strCount));
    auto fixed = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(capacity));
    std::memset(fixed.get(), kUntouched, static_cast<std::size_t>(capacity));
    core::CountedString* outStrings = mode == 0 ? record->Strings : strings.get();
    std::uint8_t* outFixed = mode == 0 ? record->Fixed : fixed.get();
    const std::uint8_t untouched = mode == 0 ? 0 : kUntouched;

    got = Run([&] {
      if (mode == 0)
        core::ReadEntryRecord(f, *record, core::kHeaderRecordSize, core::kHeaderStringCount);
      else
        core::ReadEntryFields(f, strings.get(), strCount, fixed.get(), capacity);
    });

    // The header is read and its checksum tested before the declared size
    // is trusted.
    RefBlock ref;
    if (n < 16)
      ref.outcome = {Outcome::Io, 100};
    else if (adler32(1, block + 4, 12) != static_cast<std::uint32_t>(LE32(block)))
      ref.outcome = {Outcome::Data, 0};
    else if (const std::int32_t packed = LE32(block + 4);
             packed != core::kStoredBlock &&
             std::int64_t{declared} >
                 std::int64_t{packed > 0 ? packed : 0} * core::kMaxDeflateRatio)
      // More than the packed bytes can inflate to: damage before anything
      // is allocated or read.
      ref.outcome = {Outcome::Data, 0};
    else
      ref = ReadRef(block, n, declared);
    RefRecord rec;
    rec.outcome = ref.outcome;
    if (ref.outcome.kind == Outcome::Ok) rec = ParseRef(ref.data, strCount, capacity);
    FUZZ_REQUIRE(got == rec.outcome,
                 where + ": got " + got.Text() + ", expected " + rec.outcome.Text());
    if (got.kind == Outcome::Ok) {
      CheckStrings(outStrings, rec);
      FUZZ_REQUIRE(SameBytes(outFixed, rec.fixed.data(), rec.fixed.size()), where);
      for (std::int32_t i = static_cast<std::int32_t>(rec.fixed.size()); i < capacity; ++i)
        FUZZ_REQUIRE(outFixed[i] == untouched, where + " fixed byte " + std::to_string(i));
      FUZZ_REQUIRE(core::ByteFilePos(f) == kPrefix + ref.consumed, where);
    }
    for (std::int32_t i = 0; i < strCount; ++i) core::FreeCountedString(outStrings[i]);
  } else {
    // Mode 2: -3 .. +4 around the declared size; and a buffer this test can
    // afford.
    const std::int64_t wanted = std::int64_t{declared} + (mode == 2 ? small - 3 : 0);
    const std::int32_t count =
        wanted > (1 << 20) || wanted < INT32_MIN ? small : static_cast<std::int32_t>(wanted);
    where += " count " + std::to_string(count);
    const std::size_t room = count > 0 ? static_cast<std::size_t>(count) : 0;
    auto buffer = std::make_unique<std::uint8_t[]>(room);
    std::memset(buffer.get(), kUntouched, room);

    got = Run([&] { core::ReadCheckedBlock(f, count < 0 ? nullptr : buffer.get(), count); });

    RefBlock ref = ReadRef(block, n, count);
    FUZZ_REQUIRE(got == ref.outcome,
                 where + ": got " + got.Text() + ", expected " + ref.outcome.Text());
    if (count < 0) FUZZ_REQUIRE(p.CountCalls("ReadFile") == 0, where);
    if (got.kind == Outcome::Ok) {
      FUZZ_REQUIRE(SameBytes(buffer.get(), ref.data.data(), ref.data.size()), where);
      for (std::size_t i = ref.data.size(); i < room; ++i)
        FUZZ_REQUIRE(buffer[i] == kUntouched, where + " byte " + std::to_string(i));
      FUZZ_REQUIRE(core::ByteFilePos(f) == kPrefix + ref.consumed, where);
    }
  }

  core::ByteFileClose(f);
  FUZZ_REQUIRE(p.OpenHandleCount() == 0, where);
  return 0;
}
