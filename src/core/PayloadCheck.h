// Finding and checking the payload: the offset table at the end of the
// installer and the setup-data identifier it points at.
#pragma once

#include <cstdint>
#include <cstring>

#include "ByteFile.h"
#include "FailureFlow.h"
#include "Struct.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

// Where the payload ends. Unsigned files: at the end of the file. A signed
// file carries a certificate table at its very end, named by the PE
// header's security directory, with up to 7 zero bytes of padding before it.
struct TPayloadEnd {
  std::uint32_t End = 0;  // TotalLength must equal this
  bool Signed = false;    // a certificate table ends the file
  std::uint32_t CertificateOffset = 0;
  std::uint32_t CertificateSize = 0;
};

constexpr std::uint32_t kMaxSignaturePadding = 7;

// The offset table's own test: its identifier, and TotalLength equal to
// where the payload ends. The loader needs both; the tool reports each.
struct TTableMatch {
  bool TableId = false;
  bool TotalLength = false;
  bool Both() const { return TableId && TotalLength; }
};

inline TTableMatch MatchPayloadTable(const TPayloadTable& table, std::uint32_t payloadEnd) {
  return {table.TableId == kTableId, static_cast<std::uint32_t>(table.TotalLength) == payloadEnd};
}

// Whether the bytes at SetupDataOffset are the setup-data identifier.
inline bool SetupDataIdMatches(const std::uint8_t (&id)[kSetupDataId.size()]) {
  return std::memcmp(id, kSetupDataId.data(), sizeof id) == 0;
}

// Reads the own PE header to see whether a certificate table ends the file.
// A security directory that is empty, lies before the end of the headers or
// outside the file, or does not end exactly at the file's end is ignored.
// Every read stays inside the file.
TPayloadEnd FindCertificateTable(ByteFile& own, std::uint32_t fileLength);

// What the payload check saw, one test at a time. It is filled as the reads
// go, so a read that raises leaves in it what came before.
struct TPayloadInspection {
  // Where the payload ends; for a signed file whose candidates all fail,
  // the start of the certificate table (no padding).
  TPayloadEnd End;
  bool TableRead = false;  // Table holds the 40 bytes before End
  TPayloadTable Table{};
  TTableMatch Match;
  // Signed files only: the setup-data identifier and the program stream end
  // at or before the table. Tested before the identifier is read.
  bool RegionsBeforeTable = true;
  bool IdRead = false;  // Id holds the bytes at SetupDataOffset
  std::uint8_t Id[kSetupDataId.size()] = {};
  bool IdMatches = false;
  bool Sound() const { return Match.Both() && RegionsBeforeTable && IdMatches; }
};

// Where the regions that the loader reads must end. In a signed file the
// signature covers nothing behind the offset table (the padding and the
// certificate table, which can change after signing): its start. An
// unsigned file has no such part: no limit (kNoRegionEnd), and a region past
// the file's end fails when it is read.
inline std::int64_t RegionEnd(const TPayloadEnd& end) {
  return end.Signed ? std::int64_t{end.End} - kPayloadTableSize : kNoRegionEnd;
}

// The payload check without its verdict: reads the table just before the
// payload's end and tests its identifier and length; only when both hold
// and, in a signed file, the setup-data identifier and the program stream
// (ProgramPackedSize bytes) end by RegionEnd,
// seeks to SetupDataOffset and reads the setup-data identifier there,
// leaving the file just after it. A failed read fails as every ByteFile
// read does (a short one is I/O error 100; a negative SetupDataOffset fails
// the seek with the system's code); where that raises (the tool), `seen`
// keeps what came before.
void InspectPayload(ByteFile& own, TPayloadInspection& seen);

// The loader's check: InspectPayload, and a payload that is not sound is the
// damaged-files failure. `where` receives the payload end used.
TPayloadTable ReadAndCheckPayload(ByteFile& own, TPayloadEnd* where = nullptr);

}  // namespace LOADER_CORE_FLOW
}  // namespace core
