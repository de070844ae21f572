// Writing installers: the payload encoders shared by the host tool and the
// test fixtures. Every field can be set on purpose, so tests can bend any of
// them; left alone, each is computed to make a sound installer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "Compress.h"
#include "core/Struct.h"

namespace authoring {

// Every position and length in an installer is a signed 32-bit number.
constexpr std::int64_t kMaxInstallerLength = 0x7FFFFFFF;

// Receives an installer piece by piece, in file order.
using ByteSink = std::function<void(const std::uint8_t* data, std::size_t size)>;

std::uint32_t Adler32(const Bytes& data);
std::uint32_t Adler32(const std::uint8_t* data, std::size_t size, std::uint32_t start = 1);

// One checksummed block. Unset fields are computed from `data`.
struct BlockSpec {
  Bytes data;
  bool deflate = true;
  int level = 9;
  std::optional<Bytes> stream;  // the packed bytes written after the header
  std::optional<std::int32_t> packedSize;
  std::optional<std::int32_t> unpackedSize;
  std::optional<std::uint32_t> dataAdler;
  std::optional<std::uint32_t> headerAdler;
};

Bytes EncodeBlock(const BlockSpec& block);

// A sound block of data, compressed once now when deflated, so that sizing
// and writing it later do not compress it again.
BlockSpec PackedBlock(Bytes data, bool deflate, int level = 9);
// The same, deflated by Compress with the options' engine and level.
BlockSpec CompressedBlock(Bytes data, bool deflate, const CompressOptions& options);

// The unpacked bytes of an entry record: each string as a 32-bit length and
// its characters, then the fixed part.
Bytes EncodeEntryRecord(const std::vector<std::string>& strings, const Bytes& fixed);

// The header record's unpacked bytes: six strings, 62 fixed bytes with the
// NoStartupPrompt bit set or cleared in byte 60.
Bytes EncodeHeaderRecord(const std::array<std::string, 6>& strings, Bytes fixed62,
                         bool noStartupPrompt);

struct InstallerSpec {
  Bytes loader;     // any bytes: the loader image
  Bytes secondary;  // the secondary data region
  Bytes program;    // the setup program, inflated
  int programLevel = 9;
  std::optional<Bytes> programStream;  // the packed program as written
  std::vector<BlockSpec> blocks;       // blocks[0] is the setup header
  Bytes trailing;                      // bytes written after the table

  core::PayloadTableFields<std::optional> table;  // unset fields are computed
  std::optional<std::array<std::uint8_t, 8>> setupDataId;
  // The checksum field of a loader that is a PE image; unset, the checksum
  // of the whole installer file, as Windows computes it over the file.
  std::optional<std::uint32_t> peChecksum;
};

// Positions and lengths widened, so that a layout past the 32-bit limit
// shows as such; the other fields as they are.
template <class T>
using LaidField = std::conditional_t<std::is_same_v<T, std::int32_t>, std::int64_t, T>;

// The installer as laid out by BuildInstaller: the table's fields as
// computed (overrides aside), and where the table lies.
struct InstallerLayout : core::PayloadTableFields<LaidField> {
  std::int64_t TableOffset = 0;
};

Bytes BuildInstaller(const InstallerSpec& spec, InstallerLayout* layout = nullptr);

// The layout BuildInstaller would produce, without building. Compresses the
// program and the blocks whose packed bytes are not given, so set
// programStream and use PackedBlock to compress only once.
InstallerLayout PlanInstaller(const InstallerSpec& spec);

// BuildInstaller, handing the bytes to sink in file order instead of
// gathering them.
void WriteInstaller(const InstallerSpec& spec, const ByteSink& sink,
                    InstallerLayout* layout = nullptr);

}  // namespace authoring
