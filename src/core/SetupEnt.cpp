/*
 * Builds counted strings, which keep a 4-byte length just before the characters and a zero after
 * them, and fills an entry record from one checked block. The block header is checked against its
 * packed size, the deflate ratio and the block's end before anything is allocated. The block is
 * then read whole into a temporary buffer, split into length-prefixed strings, and what remains is
 * copied into the fixed bytes. A counted string is freed and measured through its pointer minus
 * four, so only pointers made by MakeCountedString may be passed to those calls.
 */
#include "SetupEnt.h"

#include <cstring>
#include <memory>
#include <new>

#include "ErrorReport.h"
#include "Exceptions.h"
#include "Scope.h"
#include "zlib/CheckedBlock.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

namespace {

constexpr std::size_t kLengthSize = 4;

// Frees what Allocate returned; it is used by the unique_ptr that holds the block's unpacked
// bytes.
struct BlockRelease {
  void operator()(std::uint8_t* p) const noexcept { ::operator delete(p); }
};

// A nothrow new, so a failed allocation raises the loader's out-of-memory failure in either
// failure flow instead of throwing std::bad_alloc.
std::uint8_t* Allocate(std::size_t size) {
  void* p = ::operator new(size, std::nothrow);
  if (!p) RaiseOutOfMemory();
  return static_cast<std::uint8_t*>(p);
}

}  // namespace

void MakeCountedString(CountedString& ref, const char* chars, std::int32_t length) {
  // The old string goes first, so a raise below leaves ref null and never dangling.
  FreeCountedString(ref);
  if (length < 0) Raise(EZlibDataError());
  const auto n = static_cast<std::size_t>(length);
  // For example, length 3 takes 8 bytes: 4 for the length, 3 for the characters and one zero.
  std::uint8_t* block = Allocate(kLengthSize + n + 1);
  std::memcpy(block, &length, kLengthSize);
  if (n) std::memcpy(block + kLengthSize, chars, n);
  block[kLengthSize + n] = 0;
  ref = reinterpret_cast<char*>(block + kLengthSize);
}

void FreeCountedString(CountedString& ref) {
  if (!ref) return;
  ::operator delete(ref - kLengthSize);
  ref = nullptr;
}

// A null reference counts as the empty string, of length 0.
std::int32_t CountedStringLength(CountedString ref) {
  if (!ref) return 0;
  std::int32_t length;
  std::memcpy(&length, ref - kLengthSize, kLengthSize);
  return length;
}

void ReadEntryFields(ByteFile& f, CountedString* strings, std::int32_t strCount,
                     std::uint8_t* fixed, std::int32_t fixedCapacity, std::int64_t blockEnd) {
  const std::int32_t start = ByteFilePos(f);
  TBlockHeader header;
  // Nothing in the header is trusted, nor anything allocated, before this.
  if (!ReadBlockHeader(f, header)) Raise(EZlibDataError());
  const std::int32_t unpacked = header.UnpackedSize;
  if (unpacked < 0) Raise(EZlibDataError());
  // A stored block takes up exactly its unpacked size.
  const std::int32_t stored = header.PackedSize == kStoredBlock ? unpacked : header.PackedSize;
  // A size that the packed bytes cannot inflate to is damage, never an
  // allocation.
  if (header.PackedSize != kStoredBlock &&
      std::int64_t{unpacked} > std::int64_t{stored > 0 ? stored : 0} * kMaxDeflateRatio)
    Raise(EZlibDataError());
  if (std::int64_t{start} + kBlockHeaderSize + (stored > 0 ? stored : 0) > blockEnd)
    Raise(EZlibDataError());
  // Back to the header, which ReadCheckedBlock reads again itself.
  ByteFileSeek(f, start);

  std::unique_ptr<std::uint8_t, BlockRelease> data(
      unpacked > 0 ? Allocate(static_cast<std::size_t>(unpacked)) : nullptr);
  ReadCheckedBlock(f, data.get(), unpacked);

  const std::uint8_t* cursor = data.get();
  std::int32_t left = unpacked;
  // Each string is a little-endian 32-bit length followed by that many bytes; a length past what
  // is left is damage.
  for (std::int32_t i = 0; i < strCount; ++i) {
    if (left < static_cast<std::int32_t>(kLengthSize)) Raise(EZlibDataError());
    const std::int32_t length = ReadLE32Signed(cursor);
    cursor += kLengthSize;
    left -= static_cast<std::int32_t>(kLengthSize);
    if (length < 0 || length > left) Raise(EZlibDataError());
    // Taken over, not released: the record's earlier strings are dropped.
    strings[i] = nullptr;
    MakeCountedString(strings[i], reinterpret_cast<const char*>(cursor), length);
    cursor += length;
    left -= length;
  }
  // Bytes beyond fixedCapacity are dropped; fewer leave the rest of fixed as it was.
  const std::int32_t copied = left < fixedCapacity ? left : fixedCapacity;
  if (copied > 0) std::memcpy(fixed, cursor, static_cast<std::size_t>(copied));
}

void ReadEntryRecord(ByteFile& f, THeaderRecord& rec, std::int32_t recSize, std::int32_t strCount,
                     std::int64_t blockEnd) {
  // The record's shape is fixed: fixed bytes must never land on a reference.
  if (recSize != kHeaderRecordSize || strCount != kHeaderStringCount) Raise(EZlibDataError());
  ReadEntryFields(f, rec.Strings, strCount, rec.Fixed, kHeaderFixedSize, blockEnd);
}

}  // namespace LOADER_CORE_FLOW
}  // namespace core
