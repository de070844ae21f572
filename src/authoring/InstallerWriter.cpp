/*
 * Lays out and writes an installer file: loader, secondary data, the compressed program, the setup
 * data id, the encoded blocks, the payload table and any trailing bytes, in that order. Plan
 * computes every offset from the sizes alone, and WriteInstaller encodes the table from that
 * layout, with any field set in spec.table taking precedence. Blocks carry an Adler-32 of their
 * header fields and of their unpacked data. When the loader has a PE checksum field, the whole
 * file is streamed once to compute the checksum, and then written for real.
 */
#include "InstallerWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "PeResources.h"
#include "core/Struct.h"
#include "core/zlib/CheckedBlock.h"

namespace authoring {

namespace {

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

void AppendLE32(Bytes& out, std::uint32_t v) {
  std::uint8_t b[4];
  core::WriteLE32(b, v);
  out.insert(out.end(), b, b + 4);
}

}  // namespace

std::uint32_t Adler32(const std::uint8_t* data, std::size_t size, std::uint32_t start) {
  uLong a = start;
  // adler32 takes a 32-bit length; feed large inputs in slices.
  while (size > 0) {
    // Slices of 1 GiB fit in zlib's uInt length. Each slice continues from the previous checksum.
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
    // A prepared stream is written as given. Without deflate, its bytes are marked as stored in
    // the size field rather than by their length.
    packed = *block.stream;
    packedSize = block.deflate ? static_cast<std::int32_t>(packed.size()) : core::kStoredBlock;
  } else if (block.deflate) {
    packed = ZlibCompress(block.data, block.level);
    packedSize = static_cast<std::int32_t>(packed.size());
  } else {
    packed = block.data;
    packedSize = core::kStoredBlock;
  }
  // The overrides replace the computed values as they are, without any check against the bytes
  // written.
  if (block.packedSize) packedSize = *block.packedSize;
  const std::int32_t unpacked =
      block.unpackedSize ? *block.unpackedSize : static_cast<std::int32_t>(block.data.size());
  const std::uint32_t dataAdler = block.dataAdler ? *block.dataAdler : Adler32(block.data);

  Bytes fields;
  AppendLE32(fields, static_cast<std::uint32_t>(packedSize));
  AppendLE32(fields, static_cast<std::uint32_t>(unpacked));
  AppendLE32(fields, dataAdler);
  // The header checksum covers the three fields in the order they are written: packed size,
  // unpacked size, data checksum.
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
    // Each string gets a 32-bit little-endian length and then its bytes, with no terminator,
    // followed by the fixed part.
    AppendLE32(out, static_cast<std::uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
  }
  Append(out, fixed);
  return out;
}

Bytes EncodeHeaderRecord(const std::array<std::string, 6>& strings, Bytes fixed62,
                         bool noStartupPrompt) {
  // Pads with zeros, or cuts, to exactly core::kHeaderFixedSize, so the flag byte always exists
  // before it is set.
  fixed62.resize(core::kHeaderFixedSize, 0);
  if (noStartupPrompt)
    fixed62[core::kNoStartupPromptByte] |= core::kNoStartupPromptBit;
  else
    fixed62[core::kNoStartupPromptByte] &= static_cast<std::uint8_t>(~core::kNoStartupPromptBit);
  return EncodeEntryRecord(std::vector<std::string>(strings.begin(), strings.end()), fixed62);
}

BlockSpec PackedBlock(Bytes data, bool deflate, int level) {
  BlockSpec block;
  block.deflate = deflate;
  block.level = level;
  // The data is kept uncompressed as well, because EncodeBlock takes the unpacked size and
  // checksum from it.
  if (deflate) block.stream = ZlibCompress(data, level);
  block.data = std::move(data);
  return block;
}

BlockSpec CompressedBlock(Bytes data, bool deflate, const CompressOptions& options) {
  BlockSpec block;
  block.deflate = deflate;
  block.level = options.level;
  // Differs from PackedBlock only in using Compress, with its engine and threads, instead of zlib
  // at a single level.
  if (deflate) block.stream = Compress(data, options);
  block.data = std::move(data);
  return block;
}

namespace {

// Must choose the packed bytes exactly as EncodeBlock does, or the planned table offset would not
// match the written file. Without a stream, it compresses the block once more to learn the size.
std::int64_t EncodedBlockSize(const BlockSpec& block) {
  std::size_t packed;
  if (block.stream)
    packed = block.stream->size();
  else if (block.deflate)
    packed = ZlibCompress(block.data, block.level).size();
  else
    packed = block.data.size();
  return core::kBlockHeaderSize + static_cast<std::int64_t>(packed);
}

Bytes ProgramStream(const InstallerSpec& spec) {
  return spec.programStream ? *spec.programStream : ZlibCompress(spec.program, spec.programLevel);
}

InstallerLayout Plan(const InstallerSpec& spec, std::int64_t streamSize) {
  InstallerLayout l;
  l.TableId = core::kTableId;
  l.SecondaryDataOffset = static_cast<std::int64_t>(spec.loader.size());
  l.ProgramOffset = l.SecondaryDataOffset + static_cast<std::int64_t>(spec.secondary.size());
  l.ProgramPackedSize = streamSize;
  l.ProgramSize = static_cast<std::int64_t>(spec.program.size());
  l.ProgramAdler = Adler32(spec.program);
  l.SetupDataOffset = l.ProgramOffset + streamSize;
  std::int64_t blocks = 0;
  for (const auto& block : spec.blocks) blocks += EncodedBlockSize(block);
  // The id's size is core::kSetupDataId's, whichever id WritePayload writes.
  l.TableOffset = l.SetupDataOffset + static_cast<std::int64_t>(core::kSetupDataId.size()) + blocks;
  // TotalLength ends with the table, so the trailing bytes are not counted.
  l.TotalLength = l.TableOffset + core::kPayloadTableSize;
  return l;
}

}  // namespace

InstallerLayout PlanInstaller(const InstallerSpec& spec) {
  // Uses the stream's size when one is given, and otherwise compresses the program to learn it.
  const std::int64_t streamSize = spec.programStream
                                      ? static_cast<std::int64_t>(spec.programStream->size())
                                      : static_cast<std::int64_t>(ProgramStream(spec).size());
  return Plan(spec, streamSize);
}

namespace {

// The installer's bytes after the loader, in file order.
void WritePayload(const InstallerSpec& spec, const Bytes& stream,
                  const std::uint8_t (&table)[core::kPayloadTableSize], const ByteSink& sink) {
  // Empty parts are skipped rather than passed to the sink.
  auto put = [&](const Bytes& bytes) {
    if (!bytes.empty()) sink(bytes.data(), bytes.size());
  };
  put(spec.secondary);
  put(stream);
  const auto id = spec.setupDataId ? *spec.setupDataId : core::kSetupDataId;
  sink(id.data(), id.size());
  for (const auto& block : spec.blocks) put(EncodeBlock(block));
  sink(table, sizeof table);
  put(spec.trailing);
}

}  // namespace

void WriteInstaller(const InstallerSpec& spec, const ByteSink& sink, InstallerLayout* layout) {
  const Bytes stream = ProgramStream(spec);
  const InstallerLayout l = Plan(spec, static_cast<std::int64_t>(stream.size()));

  // Each field as set, else as laid out; positions past the 32-bit limit
  // are the caller's to refuse.
  const auto& set = spec.table;
  // narrow keeps the low 32 bits of a position.
  const auto narrow = [](std::int64_t v) { return static_cast<std::int32_t>(v); };
  core::TPayloadTable t;
  t.TableId = set.TableId.value_or(l.TableId);
  t.TotalLength = set.TotalLength.value_or(narrow(l.TotalLength));
  t.ProgramOffset = set.ProgramOffset.value_or(narrow(l.ProgramOffset));
  t.ProgramPackedSize = set.ProgramPackedSize.value_or(narrow(l.ProgramPackedSize));
  t.ProgramSize = set.ProgramSize.value_or(narrow(l.ProgramSize));
  t.ProgramAdler = set.ProgramAdler.value_or(l.ProgramAdler);
  t.SetupDataOffset = set.SetupDataOffset.value_or(narrow(l.SetupDataOffset));
  t.SecondaryDataOffset = set.SecondaryDataOffset.value_or(narrow(l.SecondaryDataOffset));
  std::uint8_t table[core::kPayloadTableSize];
  core::EncodePayloadTable(t, table);

  // The loader's checksum covers the whole file: a first pass over the
  // bytes computes it, the second writes them.
  const auto field = PeChecksumField(spec.loader.data(), spec.loader.size());
  // Without a checksum field, the loader is written unchanged. An empty loader is not written at
  // all.
  if (field) {
    std::uint32_t checksum;
    if (spec.peChecksum) {
      checksum = *spec.peChecksum;
    } else {
      // The first pass feeds the same bytes, loader included, that the second pass writes, with
      // the field found by PeChecksumField given to PeChecksumSum.
      PeChecksumSum sum(*field);
      const ByteSink add = [&](const std::uint8_t* data, std::size_t size) { sum.Add(data, size); };
      add(spec.loader.data(), spec.loader.size());
      WritePayload(spec, stream, table, add);
      checksum = sum.Finish();
    }
    Bytes loader = spec.loader;
    // Patches a copy, so spec.loader keeps its original checksum.
    core::WriteLE32(&loader[*field], checksum);
    sink(loader.data(), loader.size());
  } else if (!spec.loader.empty()) {
    sink(spec.loader.data(), spec.loader.size());
  }
  WritePayload(spec, stream, table, sink);
  // The layout reported is the planned one, not the table values, which may be overridden.
  if (layout) *layout = l;
}

Bytes BuildInstaller(const InstallerSpec& spec, InstallerLayout* layout) {
  Bytes out;
  // Collects the sink's output in order, so the result is exactly the bytes WriteInstaller
  // produces.
  WriteInstaller(
      spec,
      [&](const std::uint8_t* data, std::size_t size) { out.insert(out.end(), data, data + size); },
      layout);
  return out;
}

}  // namespace authoring
