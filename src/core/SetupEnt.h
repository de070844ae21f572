// Counted strings and entry records: a checksummed block read into leading
// counted strings and a fixed part.
#pragma once

#include <cstdint>

#include "ByteFile.h"
#include "FailureFlow.h"
#include "Struct.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

// Releases what ref held, then makes a new block of the length, the
// characters and a zero byte. A negative length is EZlibDataError.
void MakeCountedString(CountedString& ref, const char* chars, std::int32_t length);
void FreeCountedString(CountedString& ref);
// The length stored before the characters; 0 for a null string.
std::int32_t CountedStringLength(CountedString ref);

// Reads one entry record at f's position into strCount counted strings and a
// fixed part with room for fixedCapacity bytes. The strings are taken over
// without releasing what the references held. A rest longer than the fixed
// part is cut to its capacity; lengths that do not fit the data, and a block
// whose header says it ends after `blockEnd`, are EZlibDataError.
void ReadEntryFields(ByteFile& f, CountedString* strings, std::int32_t strCount,
                     std::uint8_t* fixed, std::int32_t fixedCapacity,
                     std::int64_t blockEnd = kNoRegionEnd);

// Reads the setup header record at f's position. recSize and strCount must
// describe THeaderRecord (86 and 6); anything else is EZlibDataError before
// the file is touched. The block must end by `blockEnd`.
void ReadEntryRecord(ByteFile& f, THeaderRecord& rec, std::int32_t recSize, std::int32_t strCount,
                     std::int64_t blockEnd = kNoRegionEnd);

}  // namespace LOADER_CORE_FLOW
}  // namespace core
