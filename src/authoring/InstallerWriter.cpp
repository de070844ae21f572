#include "InstallerWriter.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include "core/Struct.h"

namespace authoring {

namespace {

int ZlibStrategy(Strategy s) {
  switch (s) {
    case Strategy::Filtered: return Z_FILTERED;
    case Strategy::HuffmanOnly: return Z_HUFFMAN_ONLY;
    case Strategy::Rle: return Z_RLE;
    case Strategy::Fixed: return Z_FIXED;
    default: return Z_DEFAULT_STRATEGY;
  }
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

void AppendLE32(Bytes& out, std::uint32_t v) {
  std::uint8_t b[4];
  core::WriteLE32(b, v);
  out.insert(out.end(), b, b + 4);
}

}  // namespace

Bytes ZlibCompress(const Bytes& data, int level, Strategy strategy) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (deflateInit2(&z, level, Z_DEFLATED, 15, 9, ZlibStrategy(strategy)) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(z.total_out);
  return out;
}

std::uint32_t Adler32(const std::uint8_t* data, std::size_t size, std::uint32_t start) {
  uLong a = start;
  // adler32 takes a 32-bit length; feed large inputs in slices.
  while (size > 0) {
    uInt piece = size > 0x40000000u ? 0x40000000u : static_cast<uInt>(size);
    a = adler32(a, data, piece);
    data += piece;
    size -= piece;
  }
  return static_cast<std::uint32_t>(a);
}

std::uint32_t Adler32(const Bytes& data) { return Adler32(data.data(), data.size()); }

Bytes EncodeBlock(const BlockSpec& block) {
  Bytes packed;
  std::int32_t packedSize;
  if (block.stream) {
    packed = *block.stream;
    packedSize = block.deflate ? static_cast<std::int32_t>(packed.size()) : -1;
  } else if (block.deflate) {
    packed = ZlibCompress(block.data, block.level);
    packedSize = static_cast<std::int32_t>(packed.size());
  } else {
    packed = block.data;
    packedSize = -1;
  }
  if (block.packedSize) packedSize = *block.packedSize;
  const std::int32_t unpacked =
      block.unpackedSize ? *block.unpackedSize : static_cast<std::int32_t>(block.data.size());
  const std::uint32_t dataAdler = block.dataAdler ? *block.dataAdler : Adler32(block.data);

  Bytes fields;
  AppendLE32(fields, static_cast<std::uint32_t>(packedSize));
  AppendLE32(fields, static_cast<std::uint32_t>(unpacked));
  AppendLE32(fields, dataAdler);
  const std::uint32_t headerAdler = block.headerAdler ? *block.headerAdler : Adler32(fields);

  Bytes out;
  AppendLE32(out, headerAdler);
  Append(out, fields);
  Append(out, packed);
  return out;
}

Bytes EncodeEntryRecord(const std::vector<std::string>& strings, const Bytes& fixed) {
  Bytes out;
  for (const auto& s : strings) {
    AppendLE32(out, static_cast<std::uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
  }
  Append(out, fixed);
  return out;
}

Bytes EncodeHeaderRecord(const std::array<std::string, 6>& strings, Bytes fixed62,
                         bool noStartupPrompt) {
  fixed62.resize(core::kHeaderFixedSize, 0);
  if (noStartupPrompt)
    fixed62[core::kNoStartupPromptByte] |= core::kNoStartupPromptBit;
  else
    fixed62[core::kNoStartupPromptByte] &= static_cast<std::uint8_t>(~core::kNoStartupPromptBit);
  return EncodeEntryRecord(std::vector<std::string>(strings.begin(), strings.end()), fixed62);
}

Bytes BuildInstaller(const InstallerSpec& spec, InstallerLayout* layout) {
  Bytes out = spec.loader;
  InstallerLayout l;
  l.secondaryOffset = static_cast<std::int64_t>(out.size());
  Append(out, spec.secondary);

  l.programOffset = static_cast<std::int64_t>(out.size());
  const Bytes stream = spec.programStream ? *spec.programStream
                                          : ZlibCompress(spec.program, spec.programLevel);
  Append(out, stream);
  l.programPackedSize = static_cast<std::int64_t>(stream.size());

  l.setupDataOffset = static_cast<std::int64_t>(out.size());
  const auto id = spec.setupDataId ? *spec.setupDataId : core::kSetupDataId;
  out.insert(out.end(), id.begin(), id.end());
  for (const auto& block : spec.blocks) Append(out, EncodeBlock(block));

  l.tableOffset = static_cast<std::int64_t>(out.size());
  l.totalLength = l.tableOffset + core::kPayloadTableSize;

  core::TPayloadTable t;
  t.TableId = spec.tableId ? *spec.tableId : core::kTableId;
  t.TotalLength = spec.totalLength ? *spec.totalLength : static_cast<std::int32_t>(l.totalLength);
  t.ProgramOffset =
      spec.programOffset ? *spec.programOffset : static_cast<std::int32_t>(l.programOffset);
  t.ProgramPackedSize = spec.programPackedSize
                            ? *spec.programPackedSize
                            : static_cast<std::int32_t>(l.programPackedSize);
  t.ProgramSize =
      spec.programSize ? *spec.programSize : static_cast<std::int32_t>(spec.program.size());
  t.ProgramAdler = spec.programAdler ? *spec.programAdler : Adler32(spec.program);
  t.SetupDataOffset =
      spec.setupDataOffset ? *spec.setupDataOffset : static_cast<std::int32_t>(l.setupDataOffset);
  t.SecondaryDataOffset = spec.secondaryDataOffset
                              ? *spec.secondaryDataOffset
                              : static_cast<std::int32_t>(l.secondaryOffset);
  std::uint8_t raw[core::kPayloadTableSize];
  core::EncodePayloadTable(t, raw);
  out.insert(out.end(), raw, raw + sizeof raw);
  Append(out, spec.trailing);
  if (layout) *layout = l;
  return out;
}

}  // namespace authoring
