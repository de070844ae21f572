/*
 * Turns a folder on disk into the setup-data blocks of a --folder installer. ListFolder walks the
 * folder and refuses links and other special files. It returns a manifest of sorted entries with
 * their sizes, plus each file's source path in entry order. FolderBlocks reads those files in that
 * same order and packs their bytes into fixed-size blocks that may span files. It codes each block
 * with deflate or LZMA2, fills in the manifest's per-file checksums and codec settings, and puts
 * the encoded manifest block ahead of the data blocks. FolderProgramBeside finds the generic setup
 * program that such installers run.
 */
#include "PackFolder.h"

#include <lzma.h>

#include <algorithm>
#include <fstream>

#include "folder/AddressFilter.h"

namespace sfxtool {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Refuse(const std::string& message) { throw ToolError(kExitUnusable, message); }

std::string Utf8(const fs::path& p) {
  // generic_u8string uses '/' as the separator on every platform; its char8_t bytes are copied
  // unchanged into a std::string.
  const std::u8string s = p.generic_u8string();
  return std::string(s.begin(), s.end());
}

// The LZMA2 settings of an xz preset, extreme, with the manifest's
// dictionary.
lzma_options_lzma Lzma2Options(const folder::Manifest& m, int level) {
  lzma_options_lzma o;
  // lzma_lzma_preset returns true when it has no such preset.
  if (lzma_lzma_preset(&o, static_cast<std::uint32_t>(level) | LZMA_PRESET_EXTREME))
    throw ToolError(kExitUnusable, "liblzma has no preset " + std::to_string(level));
  // The preset's dictionary is replaced by the manifest's, so that the encoder and the manifest
  // agree on it.
  o.dict_size = m.dictionary;
  return o;
}

// The raw LZMA2 stream of data after `filter` (liblzma's x86 filter runs in
// its chain, the address filter on a copy beforehand); false when it would
// not fit in `room` bytes.
bool EncodeLzma2(const authoring::Bytes& data, folder::Filter filter, lzma_options_lzma options,
                 authoring::Bytes& out, std::size_t room) {
  authoring::Bytes filtered;
  const authoring::Bytes* input = &data;
  // kX86_64 runs the address filter on a copy, leaving `data` untouched for its checksum and for a
  // stored block; kX86 uses liblzma's own x86 filter ahead of LZMA2 instead.
  if (filter == folder::Filter::kX86_64) {
    filtered = data;
    folder::AddressFilter(folder::AddressFilter::Direction::kEncode)
        .Run(filtered.data(), filtered.size(), true);
    input = &filtered;
  }
  // At most three entries: the optional x86 filter, LZMA2, and the LZMA_VLI_UNKNOWN terminator
  // that liblzma expects.
  lzma_filter filters[3];
  std::size_t n = 0;
  if (filter == folder::Filter::kX86) filters[n++] = {LZMA_FILTER_X86, nullptr};
  filters[n++] = {LZMA_FILTER_LZMA2, &options};
  filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
  // The output buffer has exactly `room` bytes; LZMA_BUF_ERROR, meaning the stream would not fit,
  // becomes false rather than an error.
  out.resize(room);
  std::size_t size = 0;
  const lzma_ret r = lzma_raw_buffer_encode(filters, nullptr, input->data(), input->size(),
                                            out.data(), &size, out.size());
  if (r == LZMA_MEM_ERROR) throw std::bad_alloc();
  if (r != LZMA_OK && r != LZMA_BUF_ERROR)
    throw ToolError(kExitUnusable, "liblzma failed to code a block (" + std::to_string(r) + ")");
  out.resize(size);
  return r == LZMA_OK;
}

// The filter that packs a block smallest. Filters gain a few percent on
// machine code and lose as much on text (doc/measurements.md), so each is
// tried on pieces from all over the block, at a fast preset.
folder::Filter BestFilter(const authoring::Bytes& block) {
  // 32 pieces of 256 KiB make an 8 MiB sample; a block no larger than that is tried whole.
  constexpr std::size_t kPieces = 32, kPiece = 256 << 10;
  authoring::Bytes sample;
  if (block.size() <= kPieces * kPiece) {
    sample = block;
  } else {
    // The pieces are evenly spaced, and the last one ends inside the block: for a 64 MiB block the
    // step is about 2106 KiB, and the last piece starts at 31 steps, at most 65280 KiB, so it ends
    // no later than 64 MiB.
    const std::size_t step = (block.size() - kPiece) / (kPieces - 1);
    for (std::size_t i = 0; i < kPieces; ++i)
      sample.insert(sample.end(), block.begin() + static_cast<std::ptrdiff_t>(i * step),
                    block.begin() + static_cast<std::ptrdiff_t>(i * step + kPiece));
  }
  lzma_options_lzma fast;
  lzma_lzma_preset(&fast, 1);
  folder::Filter best = folder::Filter::kNone;
  // Each trial's room is the best size so far, so a filter must beat it to fit at all; when no
  // trial shrinks the sample, kNone stays, and on a tie the earlier filter stays.
  std::size_t smallest = sample.size();
  authoring::Bytes out;
  for (const folder::Filter f :
       {folder::Filter::kNone, folder::Filter::kX86, folder::Filter::kX86_64}) {
    if (EncodeLzma2(sample, f, fast, out, smallest) && out.size() < smallest) {
      smallest = out.size();
      best = f;
    }
  }
  return best;
}

// One data block coded as a raw LZMA2 stream after the manifest's filter;
// stored when that would not make it smaller.
authoring::BlockSpec Lzma2Block(authoring::Bytes data, const folder::Manifest& m, int level) {
  authoring::Bytes packed;
  // The room is one byte less than the data, so LZMA2 is kept only when it saves at least one
  // byte; otherwise the block is stored.
  const bool fits = EncodeLzma2(data, m.filter, Lzma2Options(m, level), packed, data.size() - 1);
  authoring::BlockSpec b;
  // The size and the Adler-32 are of the data before any filter or coding.
  b.unpackedSize = static_cast<std::int32_t>(data.size());
  b.dataAdler = authoring::Adler32(data);
  // b.deflate is true for an LZMA2-coded stream and false for stored data.
  b.deflate = fits;
  b.stream = fits ? std::move(packed) : std::move(data);
  return b;
}

}  // namespace

FolderInput ListFolder(const std::string& dir, const std::string& command) {
  std::error_code ec;
  const fs::path root(dir);
  // The error_code overload returns false for a missing or unreadable path instead of throwing.
  if (!fs::is_directory(root, ec)) Refuse("--folder '" + dir + "' is not a folder");
  if (command.empty()) Refuse("--folder needs the command to run (--run \"COMMAND\")");
  if (command.size() > folder::kMaxCommandLength)
    Refuse("the command has " + std::to_string(command.size()) + " bytes; at most " +
           std::to_string(folder::kMaxCommandLength));

  struct Found {
    std::string name;
    fs::path path;
    bool isFolder;
    std::uint64_t size;
  };
  std::vector<Found> found;
  fs::recursive_directory_iterator it(root, ec), end;
  if (ec) Refuse("cannot read the folder '" + dir + "': " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) Refuse("cannot read the folder '" + dir + "': " + ec.message());
    const fs::path rel = it->path().lexically_relative(root);
    const std::string name = Utf8(rel);
    // symlink_status does not follow links, so a link, even one to a file or folder, falls through
    // to the refusal below.
    const fs::file_status st = it->symlink_status(ec);
    if (fs::is_directory(st)) {
      found.push_back({name, it->path(), true, 0});
    } else if (fs::is_regular_file(st)) {
      const std::uintmax_t size = it->file_size(ec);
      if (ec) Refuse("cannot read '" + Utf8(it->path()) + "': " + ec.message());
      found.push_back({name, it->path(), false, size});
    } else {
      Refuse("'" + Utf8(it->path()) + "' is neither a file nor a folder (links are not followed)");
    }
  }
  // Byte order of the names puts a folder before everything below it.
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.name < b.name; });

  FolderInput in;
  in.manifest.command = command;
  for (const Found& f : found) {
    folder::Entry e;
    e.kind = f.isFolder ? folder::EntryKind::kFolder : folder::EntryKind::kFile;
    e.name = f.name;
    e.size = f.size;
    in.manifest.dataSize += f.size;
    // The running sum is checked after each entry against 2^40 bytes (1 TiB), so it cannot
    // overflow.
    if (in.manifest.dataSize > (std::uint64_t{1} << 40))
      Refuse("the folder '" + dir + "' holds more than any installer can carry");
    in.manifest.entries.push_back(std::move(e));
    // `files` keeps only the file entries, in the manifest's order; FolderBlocks pairs the n-th
    // file entry with files[n].
    if (!f.isFolder) in.files.push_back(f.path);
  }
  // CheckManifest returns a fault text or nothing; a fault refuses the whole folder.
  if (auto fault = folder::CheckManifest(in.manifest)) Refuse("--folder '" + dir + "': " + *fault);
  return in;
}

std::vector<authoring::BlockSpec> FolderBlocks(FolderInput& in,
                                               const authoring::CompressOptions& deflate,
                                               const FolderCoding& coding, const Console& console) {
  folder::Manifest& m = in.manifest;
  m.codec = coding.codec;
  if (coding.codec == folder::Codec::kLzma2) {
    // With LZMA2 every block is kMaxDataBlockSize; with deflate the manifest keeps the block size
    // it already holds.
    m.blockSize = folder::kMaxDataBlockSize;
    lzma_options_lzma preset;
    lzma_lzma_preset(&preset, static_cast<std::uint32_t>(coding.lzma2Level));
    const std::uint64_t largest = std::min<std::uint64_t>(m.dataSize, m.blockSize);
    // The dictionary is the largest block's size, held between kMinDictionary and the smaller of
    // the preset's dictionary and kMaxDictionary: a folder smaller than the preset's dictionary
    // gets a dictionary of its own size, unless that is below kMinDictionary.
    m.dictionary = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(
        largest, folder::kMinDictionary, std::min(preset.dict_size, folder::kMaxDictionary)));
  }
  const std::size_t blockSize = m.blockSize;
  std::vector<authoring::BlockSpec> data;
  authoring::Bytes chunk;
  // Reserving the smaller of a block and the whole data keeps a small folder from allocating a
  // full block.
  chunk.reserve(std::min<std::uint64_t>(blockSize, m.dataSize));
  std::uint64_t done = 0;
  Progress progress(console, "compressing the folder");
  auto flush = [&] {
    authoring::BlockSpec b;
    if (coding.codec == folder::Codec::kLzma2) {
      // The first block, up to 64 MiB, decides for all.
      if (data.empty()) m.filter = coding.filter ? *coding.filter : BestFilter(chunk);
      b = Lzma2Block(std::move(chunk), m, coding.lzma2Level);
    } else {
      b = authoring::CompressedBlock(std::move(chunk), true, deflate);
      // The stream is all that is written; the data need not be kept.
      b.unpackedSize = static_cast<std::int32_t>(b.data.size());
      b.dataAdler = authoring::Adler32(b.data);
      b.data = authoring::Bytes();
    }
    data.push_back(std::move(b));
    chunk = authoring::Bytes();
    // The emptied chunk reserves what is still to come: the smaller of a block and the bytes not
    // yet read.
    chunk.reserve(std::min<std::uint64_t>(blockSize, m.dataSize - done));
  };
  std::size_t file = 0;
  // Blocks span file boundaries, so one file may fill several blocks, and one block may hold
  // several files.
  std::vector<char> buffer(1 << 20);
  for (folder::Entry& e : m.entries) {
    if (e.kind != folder::EntryKind::kFile) continue;
    const fs::path& path = in.files[file++];
    std::ifstream s(path, std::ios::binary);
    if (!s) Refuse("cannot read '" + Utf8(path) + "'");
    std::uint64_t left = e.size;
    // Adler-32 starts at 1 and runs on across reads, giving one checksum per file over its whole
    // content.
    std::uint32_t adler = 1;
    while (left > 0) {
      // n never exceeds the room left in the block, so a chunk reaches blockSize exactly and is
      // flushed at once.
      const std::size_t room = blockSize - chunk.size();
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>({left, room, buffer.size()}));
      s.read(buffer.data(), static_cast<std::streamsize>(n));
      // The size came from the listing; a file that now yields fewer bytes is refused.
      if (static_cast<std::size_t>(s.gcount()) != n)
        Refuse("cannot read '" + Utf8(path) + "': it changed while it was read");
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.data());
      adler = authoring::Adler32(bytes, n, adler);
      chunk.insert(chunk.end(), bytes, bytes + n);
      left -= n;
      done += n;
      if (chunk.size() == blockSize) flush();
      progress.Update(done, m.dataSize);
    }
    e.adler = adler;
  }
  // The last block holds what remains and may be shorter than the others.
  if (!chunk.empty()) flush();

  std::vector<authoring::BlockSpec> blocks;
  // The manifest is encoded only now, once every file's checksum and the filter are set; it goes
  // first and is always deflated.
  blocks.push_back(authoring::CompressedBlock(folder::EncodeManifest(m), true, deflate));
  for (auto& b : data) blocks.push_back(std::move(b));
  return blocks;
}

std::string FolderProgramBeside(ToolPlatform& p, const std::string& loaderPath) {
  const std::string dir = FolderOf(loaderPath);
  // A '/' is added unless the folder already ends in '/' or '\'.
  const bool separated = !dir.empty() && (dir.back() == '/' || dir.back() == '\\');
  const std::string path = dir + (separated ? "" : "/") + kFolderProgramName;
  if (!p.Exists(path.c_str()))
    Refuse("--folder: the generic setup program '" + path +
           "' is not beside the loader; install it there");
  return path;
}

}  // namespace sfxtool
