#include "FolderReader.h"

#include <lzma.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "AddressFilter.h"
#include "core/ErrorReport.h"
#include "core/Exceptions.h"
#include "core/Scope.h"
#include "core/zlib/CheckedBlock.h"
#include "core/zlib/Inflate.h"

namespace folder {
inline namespace LOADER_CORE_FLOW {

namespace {

// No header record comes near this; it bounds the allocation.
constexpr std::int32_t kMaxHeaderBlock = 1 << 20;

using core::kMaxDeflateRatio;

[[noreturn]] void Damaged() { core::Raise(core::EZlibDataError()); }

// A block's header at `at`, checked: its own Adler-32, the size expected
// (any up to `most` when expected is -1), sizes that are sizes, an end
// before `limit`, and an unpacked size its packed bytes can yield. Returns
// where the block ends; f stands after the header.
std::int64_t ReadHeaderAt(core::ByteFile& f, std::int64_t at, std::int64_t limit,
                          std::int32_t expected, std::int32_t most, core::TBlockHeader& h,
                          std::int64_t ratio = kMaxDeflateRatio) {
  if (at < 0 || at + core::kBlockHeaderSize > limit) Damaged();
  core::ByteFileSeek(f, static_cast<std::int32_t>(at));
  if (!core::ReadBlockHeader(f, h)) Damaged();
  if (h.UnpackedSize < 0 || (expected >= 0 ? h.UnpackedSize != expected : h.UnpackedSize > most))
    Damaged();
  if (h.PackedSize < 0 && h.PackedSize != core::kStoredBlock) Damaged();
  if (h.PackedSize >= 0 && h.UnpackedSize > ratio * h.PackedSize) Damaged();
  const std::int64_t end = at + core::kBlockHeaderSize +
                           (h.PackedSize == core::kStoredBlock ? h.UnpackedSize : h.PackedSize);
  if (end > limit) Damaged();
  return end;
}

struct Buffer {
  void operator()(std::uint8_t* p) const noexcept { ::operator delete(p); }
};

std::unique_ptr<std::uint8_t, Buffer> Allocate(std::int32_t size) {
  void* p = ::operator new(static_cast<std::size_t>(size > 0 ? size : 1), std::nothrow);
  if (!p) core::RaiseOutOfMemory();
  return std::unique_ptr<std::uint8_t, Buffer>(static_cast<std::uint8_t*>(p));
}

// Hands the data stream's bytes to the sink file by file, and checks each
// file as its last byte arrives.
class Router {
 public:
  Router(const Manifest& m, Sink& sink) : m_(m), sink_(sink) {}

  void Take(const std::uint8_t* p, std::uint32_t n) {
    while (n > 0) {
      if (!Open()) Damaged();  // more bytes than the files hold
      const std::uint32_t take = left_ < n ? static_cast<std::uint32_t>(left_) : n;
      adler_ = static_cast<std::uint32_t>(adler32(adler_, p, take));
      sink_.Write(p, take);
      left_ -= take;
      p += take;
      n -= take;
      if (left_ == 0) Finish();
    }
  }

  // After the last byte: what is left must be folders and empty files.
  void End() {
    if (Open()) Damaged();
  }

 private:
  // Moves on to the next file with bytes to come, announcing folders and
  // empty files on the way; false when none is left.
  bool Open() {
    while (!open_ && i_ < m_.entries.size()) {
      const Entry& e = m_.entries[i_];
      if (e.kind == EntryKind::kFolder) {
        sink_.Folder(i_++, e);
        continue;
      }
      sink_.BeginFile(i_, e);
      open_ = true;
      left_ = e.size;
      adler_ = 1;
      if (left_ == 0) Finish();
    }
    return open_;
  }

  void Finish() {
    const Entry& e = m_.entries[i_];
    if (adler_ != e.adler) Damaged();
    sink_.EndFile(i_, e);
    open_ = false;
    ++i_;
  }

  const Manifest& m_;
  Sink& sink_;
  std::size_t i_ = 0;
  bool open_ = false;
  std::uint64_t left_ = 0;
  std::uint32_t adler_ = 1;
};

struct Transfer {
  core::ByteFile* f;
  std::int32_t sourceLeft;
  std::int32_t blockLeft;
  Router* router;
};

std::int32_t ReadPiece(void* buffer, std::int32_t count, void* data) {
  auto& t = *static_cast<Transfer*>(data);
  const std::int32_t n = t.sourceLeft < count ? t.sourceLeft : count;
  if (n <= 0) return 0;
  core::ByteFileRead(*t.f, buffer, n);
  t.sourceLeft -= n;
  return n;
}

// More output than the block declares is refused by taking less.
std::int32_t WritePiece(const void* buffer, std::int32_t count, void* data) {
  auto& t = *static_cast<Transfer*>(data);
  if (count > t.blockLeft) return 0;
  t.router->Take(static_cast<const std::uint8_t*>(buffer), static_cast<std::uint32_t>(count));
  t.blockLeft -= count;
  return count;
}

// liblzma allocates through the nothrow operator new, so that a dictionary
// that cannot be had comes back as LZMA_MEM_ERROR, the core's out-of-memory
// failure, in every build.
void* LzmaAlloc(void*, std::size_t count, std::size_t size) {
  if (size && count > static_cast<std::size_t>(-1) / size) return nullptr;
  const std::size_t bytes = count * size;
  return ::operator new(bytes ? bytes : 1, std::nothrow);
}
void LzmaFree(void*, void* p) { ::operator delete(p); }
const lzma_allocator kLzmaAllocator = {LzmaAlloc, LzmaFree, nullptr};

// One raw LZMA2 decoder for every block of a folder: set up again for each
// block (a block is a stream of its own), its dictionary allocated once.
class Lzma2Blocks {
 public:
  explicit Lzma2Blocks(const Manifest& m) {
    options_.dict_size = m.dictionary;
    std::size_t n = 0;
    if (m.filter == Filter::kX86) filters_[n++] = {LZMA_FILTER_X86, nullptr};
    addressFilter_ = m.filter == Filter::kX86_64;
    filters_[n++] = {LZMA_FILTER_LZMA2, &options_};
    filters_[n] = {LZMA_VLI_UNKNOWN, nullptr};
    // The manifest's bounds already hold the dictionary; this holds
    // liblzma's own count of the rest to the figure the tool prints.
    if (lzma_raw_decoder_memusage(filters_) > DecoderMemory(m)) Damaged();
    stream_.allocator = &kLzmaAllocator;
  }
  ~Lzma2Blocks() { lzma_end(&stream_); }
  Lzma2Blocks(const Lzma2Blocks&) = delete;
  Lzma2Blocks& operator=(const Lzma2Blocks&) = delete;

  // The block whose header is h, f standing after it, handed to take(p, n)
  // piece by piece. The address filter is undone on liblzma's output; the
  // bytes it cannot yet decide stay at the front of the output buffer and
  // go first in the next piece.
  template <class Take>
  void Read(core::ByteFile& f, const core::TBlockHeader& h, Take&& take) {
    if (!in_) in_ = Allocate(core::InflateBufferSize);
    if (!out_) out_ = Allocate(core::InflateBufferSize);
    Check(lzma_raw_decoder(&stream_, filters_));
    std::optional<AddressFilter> addresses;
    if (addressFilter_) addresses.emplace(AddressFilter::Direction::kDecode);
    std::int32_t sourceLeft = h.PackedSize;
    std::int32_t blockLeft = h.UnpackedSize;
    std::size_t carried = 0;
    std::uint32_t adler = 1;
    stream_.avail_in = 0;
    for (;;) {
      if (stream_.avail_in == 0 && sourceLeft > 0) {
        const std::int32_t n =
            sourceLeft < core::InflateBufferSize ? sourceLeft : core::InflateBufferSize;
        core::ByteFileRead(f, in_.get(), n);
        sourceLeft -= n;
        stream_.next_in = in_.get();
        stream_.avail_in = static_cast<std::size_t>(n);
      }
      stream_.next_out = out_.get() + carried;
      stream_.avail_out = core::InflateBufferSize - carried;
      const lzma_ret r = lzma_code(&stream_, LZMA_RUN);
      const auto made =
          static_cast<std::int32_t>(core::InflateBufferSize - carried - stream_.avail_out);
      if (made > blockLeft) Damaged();
      blockLeft -= made;
      std::size_t ready = carried + static_cast<std::size_t>(made);
      if (addresses) {
        const std::size_t all = ready;
        ready = addresses->Run(out_.get(), all, r == LZMA_STREAM_END || blockLeft == 0);
        carried = all - ready;
      }
      if (ready > 0) {
        adler = static_cast<std::uint32_t>(adler32(adler, out_.get(), static_cast<uInt>(ready)));
        take(out_.get(), static_cast<std::uint32_t>(ready));
        if (carried) std::memmove(out_.get(), out_.get() + ready, carried);
      }
      if (r == LZMA_STREAM_END) break;
      Check(r);
      // Every byte given and nothing more made: the stream is cut short.
      if (made == 0 && stream_.avail_in == 0 && sourceLeft == 0) Damaged();
    }
    if (blockLeft != 0 || carried != 0 || stream_.avail_in != 0 || sourceLeft != 0 ||
        adler != h.DataAdler)
      Damaged();
  }

 private:
  static void Check(lzma_ret r) {
    if (r == LZMA_OK) return;
    if (r == LZMA_MEM_ERROR) core::RaiseOutOfMemory();
    Damaged();
  }

  lzma_stream stream_ = LZMA_STREAM_INIT;
  lzma_options_lzma options_{};
  lzma_filter filters_[3];
  bool addressFilter_ = false;
  std::unique_ptr<std::uint8_t, Buffer> in_, out_;
};

}  // namespace

void ReadLzma2Block(core::ByteFile& f, const core::TBlockHeader& h, const Manifest& m,
                    std::uint8_t* out) {
  Lzma2Blocks decoder(m);
  decoder.Read(f, h, [&](const std::uint8_t* p, std::uint32_t n) {
    std::memcpy(out, p, n);
    out += n;
  });
}

std::int64_t SkipHeaderBlock(core::ByteFile& f, std::int64_t at, std::int64_t limit) {
  core::TBlockHeader h;
  const std::int64_t end = ReadHeaderAt(f, at, limit, -1, kMaxHeaderBlock, h);
  auto data = Allocate(h.UnpackedSize);
  core::ByteFileSeek(f, static_cast<std::int32_t>(at));
  core::ReadCheckedBlock(f, data.get(), h.UnpackedSize);
  return end;
}

std::int64_t ReadManifest(core::ByteFile& f, std::int64_t at, std::int64_t limit, Manifest& out,
                          ManifestFault* kind) {
  core::TBlockHeader h;
  const std::int64_t end =
      ReadHeaderAt(f, at, limit, -1, static_cast<std::int32_t>(kMaxManifestSize), h);
  auto data = Allocate(h.UnpackedSize);
  core::ByteFileSeek(f, static_cast<std::int32_t>(at));
  core::ReadCheckedBlock(f, data.get(), h.UnpackedSize);
  bool badName = false;
  std::optional<std::string> fault =
      DecodeManifest(data.get(), static_cast<std::size_t>(h.UnpackedSize), out, &badName);
  ManifestFault found = badName ? ManifestFault::kBadName : ManifestFault::kNotManifest;
  if (!fault) {
    fault = CheckManifest(out);
    found = ManifestFault::kBadName;
  }
  if (!fault) return end;
  if (kind) *kind = found;
  core::Raise(core::Exception(*fault));
}

void ReadData(core::ByteFile& f, std::int64_t at, std::int64_t limit, const Manifest& m,
              Sink& sink) {
  Router router(m, sink);
  const std::uint64_t blocks = m.DataBlocks();
  const bool lzma2 = m.codec == Codec::kLzma2;
  std::unique_ptr<std::uint8_t, Buffer> piece;
  std::unique_ptr<Lzma2Blocks> decoder;
  for (std::uint64_t i = 0; i < blocks; ++i) {
    const auto size = static_cast<std::int32_t>(m.DataBlockSize(i));
    core::TBlockHeader h;
    const std::int64_t end =
        ReadHeaderAt(f, at, limit, size, size, h, lzma2 ? kMaxLzma2Ratio : kMaxDeflateRatio);
    if (h.PackedSize != core::kStoredBlock && lzma2) {
      if (!decoder) {
        decoder.reset(new (std::nothrow) Lzma2Blocks(m));
        if (!decoder) core::RaiseOutOfMemory();
      }
      decoder->Read(f, h, [&](const std::uint8_t* p, std::uint32_t n) { router.Take(p, n); });
    } else if (h.PackedSize == core::kStoredBlock) {
      if (!piece) piece = Allocate(core::InflateBufferSize);
      std::uint32_t adler = 1;
      for (std::int32_t left = size; left > 0;) {
        const std::int32_t n = left < core::InflateBufferSize ? left : core::InflateBufferSize;
        core::ByteFileRead(f, piece.get(), n);
        adler = static_cast<std::uint32_t>(adler32(adler, piece.get(), static_cast<uInt>(n)));
        router.Take(piece.get(), static_cast<std::uint32_t>(n));
        left -= n;
      }
      if (adler != h.DataAdler) Damaged();
    } else {
      Transfer t{&f, h.PackedSize, size, &router};
      std::uint32_t adler = 0;
      if (!core::InflateWithCallbacks(ReadPiece, WritePiece, &t, adler) || t.blockLeft != 0 ||
          adler != h.DataAdler)
        Damaged();
    }
    at = end;
  }
  router.End();
  // A folder installer ends with its last data block.
  if (at != limit) Damaged();
}

}  // namespace LOADER_CORE_FLOW
}  // namespace folder
