#include "PayloadCheck.h"

#include <cstring>

#include "ErrorReport.h"
#include "PeLayout.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

namespace {

// Reads count bytes at pos only when they lie inside the file.
bool ReadInside(ByteFile& f, std::uint32_t fileLength, std::uint64_t pos, void* buffer,
                std::uint32_t count) {
  if (pos + count > fileLength) return false;
  ByteFileSeek(f, static_cast<std::int32_t>(pos));
  ByteFileRead(f, buffer, static_cast<std::int32_t>(count));
  return true;
}

}  // namespace

TPayloadEnd FindCertificateTable(ByteFile& own, std::uint32_t fileLength) {
  using namespace pe;
  TPayloadEnd unsigned_;
  unsigned_.End = fileLength;
  if (fileLength > 0x7FFFFFFFu) return unsigned_;

  std::uint8_t dos[kDosHeaderSize];
  if (!ReadInside(own, fileLength, 0, dos, sizeof dos)) return unsigned_;
  if (dos[0] != 'M' || dos[1] != 'Z') return unsigned_;
  const std::uint32_t peOffset = ReadLE32(dos + kPeOffsetField);

  // Signature, file header and the optional header up to the end of the
  // PE32+ data directories: the most that is needed for either kind.
  constexpr std::uint32_t kHeads = kPeSignatureSize + kFileHeaderSize;
  std::uint8_t pe[kHeads + kOptDirectories64 + kMaxDataDirectories * kDataDirectorySize];
  if (!ReadInside(own, fileLength, peOffset, pe, kHeads)) return unsigned_;
  if (std::memcmp(pe, "PE\0\0", kPeSignatureSize) != 0) return unsigned_;
  const std::uint16_t optionalSize = ReadLE16(pe + kPeSignatureSize + kFileOptionalHeaderSize);
  const std::uint32_t readable =
      optionalSize < sizeof pe - kHeads ? optionalSize : sizeof pe - kHeads;
  if (!ReadInside(own, fileLength, std::uint64_t(peOffset) + kHeads, pe + kHeads, readable))
    return unsigned_;
  const std::uint8_t* opt = pe + kHeads;
  if (readable < 2) return unsigned_;
  const std::uint16_t magic = ReadLE16(opt + kOptMagic);
  const std::uint32_t dirs = magic == kMagicPe32       ? kOptDirectories32
                             : magic == kMagicPe32Plus ? kOptDirectories64
                                                       : 0;
  if (dirs == 0 || readable < dirs) return unsigned_;
  const std::uint32_t dirCount = ReadLE32(opt + dirs - kDirectoryCountSize);
  const std::uint32_t entry = dirs + kDataDirectorySize * kDirSecurity;
  if (dirCount <= kDirSecurity || readable < entry + kDataDirectorySize) return unsigned_;

  const std::uint32_t certOffset = ReadLE32(opt + entry + kDataDirectoryAddress);
  const std::uint32_t certSize = ReadLE32(opt + entry + kDataDirectoryLength);
  const std::uint64_t headersEnd = std::uint64_t(peOffset) + kHeads + optionalSize;
  if (certSize == 0 || certOffset < headersEnd || certOffset > fileLength ||
      std::uint64_t(certOffset) + certSize != fileLength)
    return unsigned_;

  TPayloadEnd signed_;
  signed_.Signed = true;
  signed_.CertificateOffset = certOffset;
  signed_.CertificateSize = certSize;
  signed_.End = certOffset;
  return signed_;
}

void InspectPayload(ByteFile& own, TPayloadInspection& seen) {
  const std::uint32_t length = ByteFileSize(own);
  seen.End = FindCertificateTable(own, length);

  // Unsigned: the table is the file's last 40 bytes; a file shorter than
  // that makes the position negative, so the seek fails with the system's
  // code before anything is read. Signed: the table ends where the
  // certificate table begins, less up to 7 zero bytes; the end is the one
  // whose table matches in identifier and length, so table bytes that happen
  // to be zero cannot mislead it. Without a match, the table right before
  // the certificate table is the one shown.
  const std::uint32_t end = seen.End.End;
  const std::uint32_t most = seen.End.Signed ? kMaxSignaturePadding : 0;
  const std::uint32_t window = kPayloadTableSize + most;
  std::uint8_t tail[kPayloadTableSize + kMaxSignaturePadding] = {};
  const std::uint32_t available = seen.End.Signed && end < window ? end : window;
  ByteFileSeek(own, static_cast<std::int32_t>(end - available));
  ByteFileRead(own, tail + (window - available), static_cast<std::int32_t>(available));
  for (std::uint32_t padding = 0; padding <= most && available >= kPayloadTableSize + padding;
       ++padding) {
    if (padding && tail[window - padding] != 0) break;
    std::uint8_t raw[kPayloadTableSize];
    std::memcpy(raw, tail + window - padding - kPayloadTableSize, sizeof raw);
    const TPayloadTable table = DecodePayloadTable(raw);
    const TTableMatch match = MatchPayloadTable(table, end - padding);
    if (padding == 0 || match.Both()) {
      seen.TableRead = true;
      seen.Table = table;
      seen.Match = match;
      seen.End.End = end - padding;
    }
    if (match.Both()) break;
  }
  if (!seen.Match.Both()) return;
  const std::int64_t regionEnd = RegionEnd(seen.End);
  const TPayloadTable& t = seen.Table;
  const std::int32_t packed = t.ProgramPackedSize > 0 ? t.ProgramPackedSize : 0;
  if (std::int64_t{t.SetupDataOffset} + std::int64_t{sizeof seen.Id} > regionEnd ||
      std::int64_t{t.ProgramOffset} + packed > regionEnd) {
    seen.RegionsBeforeTable = false;
    return;
  }
  ByteFileSeek(own, seen.Table.SetupDataOffset);
  ByteFileRead(own, seen.Id, sizeof seen.Id);
  seen.IdRead = true;
  seen.IdMatches = SetupDataIdMatches(seen.Id);
}

TPayloadTable ReadAndCheckPayload(ByteFile& own, TPayloadEnd* where) {
  TPayloadInspection seen;
  InspectPayload(own, seen);
  if (!seen.Sound()) FailCorrupted();
  if (where) *where = seen.End;
  return seen.Table;
}

}  // namespace LOADER_CORE_FLOW
}  // namespace core
