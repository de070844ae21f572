// Counted strings and entry records: a checksummed block read into leading
// counted strings and a fixed part.
#pragma once

#include <cstdint>

#include "ByteFile.h"
#include "Struct.h"

namespace core {

void MakeCountedString(CountedString& ref, const char* chars, std::int32_t length);
void FreeCountedString(CountedString& ref);
// The length stored before the characters; 0 for a null string.
std::int32_t CountedStringLength(CountedString ref);

// Reads the setup header record at f's position (recSize 86, strCount 6 for
// the loader's one call).
void ReadEntryRecord(ByteFile& f, THeaderRecord& rec, std::int32_t recSize,
                     std::int32_t strCount);

}  // namespace core
