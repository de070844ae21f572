// The layout of a PE image's headers (32- and 64-bit), for every reader in
// the tree: the payload check's certificate-table search and the installer
// writer's resource rebuild. Offsets count from the start of the structure
// they name.
#pragma once

#include <cstdint>

#include "FailureFlow.h"

namespace core {
inline namespace LOADER_CORE_FLOW {
namespace pe {

// The DOS header, and where it says the PE signature lies.
constexpr std::uint32_t kDosHeaderSize = 64;
constexpr std::uint32_t kPeOffsetField = 0x3C;  // e_lfanew
constexpr std::uint32_t kPeSignatureSize = 4;   // "PE\0\0"

// The file header, right behind the signature.
constexpr std::uint32_t kFileHeaderSize = 20;
constexpr std::uint32_t kFileSectionCount = 2;
constexpr std::uint32_t kFileOptionalHeaderSize = 16;

// The optional header: the same offsets for both magics unless named.
constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;
constexpr std::uint32_t kOptMagic = 0;
constexpr std::uint32_t kOptSizeOfInitializedData = 8;
constexpr std::uint32_t kOptSectionAlignment = 32;
constexpr std::uint32_t kOptFileAlignment = 36;
constexpr std::uint32_t kOptSizeOfImage = 56;
constexpr std::uint32_t kOptSizeOfHeaders = 60;
constexpr std::uint32_t kOptCheckSum = 64;
constexpr std::uint32_t kOptDirectoryCount32 = 92;
constexpr std::uint32_t kOptDirectoryCount64 = 108;
// The data directories follow their count.
constexpr std::uint32_t kDirectoryCountSize = 4;
constexpr std::uint32_t kOptDirectories32 = kOptDirectoryCount32 + kDirectoryCountSize;
constexpr std::uint32_t kOptDirectories64 = kOptDirectoryCount64 + kDirectoryCountSize;

// Data directories: an RVA (a file offset for the security directory) and a
// size each.
constexpr std::uint32_t kDataDirectorySize = 8;
constexpr std::uint32_t kDataDirectoryAddress = 0;
constexpr std::uint32_t kDataDirectoryLength = 4;
constexpr std::uint32_t kMaxDataDirectories = 16;
constexpr std::uint32_t kDirResource = 2;
constexpr std::uint32_t kDirSecurity = 4;
constexpr std::uint32_t kDirBaseReloc = 5;

// Section headers.
constexpr std::uint32_t kSectionHeaderSize = 40;
constexpr std::uint32_t kSectionNameSize = 8;
constexpr std::uint32_t kSectionVirtualSize = 8;
constexpr std::uint32_t kSectionVirtualAddress = 12;
constexpr std::uint32_t kSectionRawSize = 16;
constexpr std::uint32_t kSectionRawPointer = 20;
constexpr std::uint32_t kSectionCharacteristics = 36;
constexpr std::uint32_t kSectionInitializedData = 0x00000040;
constexpr std::uint32_t kSectionRead = 0x40000000;

}  // namespace pe
}  // namespace LOADER_CORE_FLOW
}  // namespace core
