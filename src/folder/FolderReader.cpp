#include "FolderReader.h"

#include <zlib.h>

#include <memory>
#include <new>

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
                          std::int32_t expected, std::int32_t most, core::TBlockHeader& h) {
  if (at < 0 || at + core::kBlockHeaderSize > limit) Damaged();
  core::ByteFileSeek(f, static_cast<std::int32_t>(at));
  if (!core::ReadBlockHeader(f, h)) Damaged();
  if (h.UnpackedSize < 0 || (expected >= 0 ? h.UnpackedSize != expected : h.UnpackedSize > most))
    Damaged();
  if (h.PackedSize < 0 && h.PackedSize != core::kStoredBlock) Damaged();
  if (h.PackedSize >= 0 && h.UnpackedSize > kMaxDeflateRatio * h.PackedSize) Damaged();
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

}  // namespace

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
  std::unique_ptr<std::uint8_t, Buffer> piece;
  for (std::uint64_t i = 0; i < blocks; ++i) {
    const auto size = static_cast<std::int32_t>(m.DataBlockSize(i));
    core::TBlockHeader h;
    const std::int64_t end = ReadHeaderAt(f, at, limit, size, size, h);
    if (h.PackedSize == core::kStoredBlock) {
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
