// The C reader API (include/setupldr_reader.h) over the core's payload
// check, block reader and entry-record reader, on the host file backend.
// Every failure of the core becomes a status here: none crosses the C
// boundary.
#include "setupldr_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "ReaderFiles.h"
#include "core/ByteFile.h"
#include "core/ErrorReport.h"
#include "core/Exceptions.h"
#include "core/PayloadCheck.h"
#include "core/Scope.h"
#include "core/SetupEnt.h"
#include "core/Struct.h"
#include "core/zlib/CheckedBlock.h"
#include "core/zlib/Inflate.h"
#include "folder/FolderFormat.h"
#include "folder/HandOver.h"
#include "platform/HostPlatform.h"

using core::kMaxDeflateRatio;

// A block's data, grown as they arrive. realloc, not a vector: glibc moves
// a large buffer's pages instead of copying its bytes, which keeps a 200 MB
// block as fast as a buffer allocated whole (a vector took 1.7 times as long).
struct BlockData {
  std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;

  BlockData() = default;
  BlockData(const BlockData&) = delete;
  BlockData& operator=(const BlockData&) = delete;
  ~BlockData() { std::free(bytes); }

  void Reserve(std::size_t n) {
    if (n <= capacity) return;
    void* p = std::realloc(bytes, n);
    if (!p) core::RaiseOutOfMemory();
    bytes = static_cast<std::uint8_t*>(p);
    capacity = n;
  }
};

struct setupldr_reader {
  platform::HostPlatform host;
  platform::FileApi* files = &host;
  core::ByteFile file;
  std::int64_t next = 0;   // where the next block begins
  std::int64_t limit = 0;  // the offset table
  std::string strings[core::kHeaderStringCount];
  std::uint8_t fixed[core::kHeaderFixedSize] = {};
  BlockData data;
  setupldr_status failed = SETUPLDR_OK;
  std::size_t blocks = 0;    // handed out after the header block
  bool lzma2Folder = false;  // the first was a folder's manifest of LZMA2 data
};

namespace {

template <typename Body>
setupldr_status Guarded(Body&& body) {
  try {
    return body();
  } catch (const core::EZlibError&) {
    return SETUPLDR_DAMAGED;
  } catch (const core::EInOutError& e) {
    // A read past the end is a region that lies outside the file.
    return e.IoCode() == core::kIoReadBeyondEnd ? SETUPLDR_DAMAGED : SETUPLDR_IO_ERROR;
  } catch (const core::EOutOfMemory&) {
    return SETUPLDR_NO_MEMORY;
  } catch (const std::bad_alloc&) {
    return SETUPLDR_NO_MEMORY;
  } catch (const core::Exception&) {
    return SETUPLDR_DAMAGED;
  } catch (...) {
    return SETUPLDR_IO_ERROR;
  }
}

std::uint16_t* Copy(const std::u16string& s) {
  auto* out = new (std::nothrow) std::uint16_t[s.size() + 1];
  if (!out) return nullptr;
  for (std::size_t i = 0; i < s.size(); ++i) out[i] = s[i];
  out[s.size()] = 0;
  return out;
}

// The block header at `at`, screened before anything is allocated for it:
// its own checksum, sizes that are sizes, an end before the table and a
// size its packed bytes can hold.
core::TBlockHeader Screened(setupldr_reader& r, std::int64_t at, std::int64_t& end) {
  if (at + core::kBlockHeaderSize > r.limit) core::Raise(core::EZlibDataError());
  core::ByteFileSeek(r.file, static_cast<std::int32_t>(at));
  core::TBlockHeader h;
  if (!core::ReadBlockHeader(r.file, h)) core::Raise(core::EZlibDataError());
  if (h.UnpackedSize < 0 || (h.PackedSize < 0 && h.PackedSize != core::kStoredBlock))
    core::Raise(core::EZlibDataError());
  end = at + core::kBlockHeaderSize +
        (h.PackedSize == core::kStoredBlock ? h.UnpackedSize : h.PackedSize);
  if (end > r.limit) core::Raise(core::EZlibDataError());
  if (h.PackedSize >= 0 && h.UnpackedSize > kMaxDeflateRatio * h.PackedSize)
    core::Raise(core::EZlibDataError());
  core::ByteFileSeek(r.file, static_cast<std::int32_t>(at));
  return h;
}

// A deflated block's output, kept as it arrives: what is allocated follows
// what the stream yields, up to the size its header declares but never that
// size in advance.
struct Growing {
  core::ByteFile* file;
  std::int32_t packedLeft;
  BlockData* out;
  std::size_t declared;
};

std::int32_t ReadPacked(void* buffer, std::int32_t count, void* data) {
  auto& g = *static_cast<Growing*>(data);
  const std::int32_t n = g.packedLeft < count ? g.packedLeft : count;
  if (n <= 0) return 0;
  core::ByteFileRead(*g.file, buffer, n);
  g.packedLeft -= n;
  return n;
}

// More output than declared is refused by taking less.
std::int32_t Keep(const void* buffer, std::int32_t count, void* data) {
  auto& g = *static_cast<Growing*>(data);
  BlockData& out = *g.out;
  const auto n = static_cast<std::size_t>(count);
  if (n > g.declared - out.size) return 0;
  if (n > out.capacity - out.size)
    out.Reserve(std::min(g.declared, std::max(out.size + n, 2 * out.capacity)));
  std::memcpy(out.bytes + out.size, buffer, n);
  out.size += n;
  return count;
}

// The block at f's position, screened as h: its data into out.
void ReadBlock(core::ByteFile& f, const core::TBlockHeader& h, BlockData& out) {
  out.size = 0;
  if (h.PackedSize == core::kStoredBlock) {
    // Stored bytes lie in the file before the table: their size is no claim.
    out.Reserve(static_cast<std::size_t>(h.UnpackedSize));
    core::ReadCheckedBlock(f, out.bytes, h.UnpackedSize);
    out.size = static_cast<std::size_t>(h.UnpackedSize);
    return;
  }
  core::ByteFileSeek(f, core::ByteFilePos(f) + core::kBlockHeaderSize);
  Growing g{&f, h.PackedSize, &out, static_cast<std::size_t>(h.UnpackedSize)};
  std::uint32_t adler = 0;
  if (!core::InflateWithCallbacks(ReadPacked, Keep, &g, adler) || out.size != g.declared ||
      adler != h.DataAdler)
    core::Raise(core::EZlibDataError());
}

}  // namespace

setupldr_status setupldr::OpenWith(platform::FileApi* files, const char* path,
                                   int32_t setupDataOffset, setupldr_reader** out) {
  if (!path || !out) return SETUPLDR_BAD_ARGUMENT;
  *out = nullptr;
  auto* r = new (std::nothrow) setupldr_reader;
  if (!r) return SETUPLDR_NO_MEMORY;
  if (files) r->files = files;
  const setupldr_status status = Guarded([&] {
    // Read sharing only: nobody writes the installer while it is read, and
    // one that another process holds open for writing is not read at all.
    r->file = core::ByteFileTryOpenDenyWrite(*r->files, path);
    if (r->file.handle == platform::kInvalidHandle)
      core::Raise(core::IoFailure(static_cast<std::int32_t>(r->files->GetLastError())));
    core::TPayloadEnd end;
    const core::TPayloadTable table = core::ReadAndCheckPayload(r->file, &end);
    if (setupDataOffset != -1 && setupDataOffset != table.SetupDataOffset) return SETUPLDR_DAMAGED;
    r->limit = std::int64_t{end.End} - core::kPayloadTableSize;
    const std::int64_t at = std::int64_t{table.SetupDataOffset} + 8;
    Screened(*r, at, r->next);
    core::THeaderRecord rec;
    struct Owner {
      core::THeaderRecord& rec;
      ~Owner() {
        for (auto& s : rec.Strings) core::FreeCountedString(s);
      }
    } owner{rec};
    core::ReadEntryRecord(r->file, rec, core::kHeaderRecordSize, core::kHeaderStringCount);
    for (int i = 0; i < core::kHeaderStringCount; ++i)
      if (rec.Strings[i])
        r->strings[i].assign(rec.Strings[i],
                             static_cast<std::size_t>(core::CountedStringLength(rec.Strings[i])));
    std::memcpy(r->fixed, rec.Fixed, sizeof r->fixed);
    return SETUPLDR_OK;
  });
  if (status != SETUPLDR_OK) {
    setupldr_close(r);
    return status;
  }
  *out = r;
  return SETUPLDR_OK;
}

extern "C" {

const char* setupldr_status_text(setupldr_status status) {
  switch (status) {
    case SETUPLDR_OK: return "ok";
    case SETUPLDR_END: return "no further block";
    case SETUPLDR_DAMAGED: return "the installer is damaged";
    case SETUPLDR_IO_ERROR: return "the installer cannot be opened or read";
    case SETUPLDR_NO_MEMORY: return "out of memory";
    case SETUPLDR_BAD_ARGUMENT: return "bad argument";
    case SETUPLDR_UNSUPPORTED:
      return "the folder's data are LZMA2, which this reader does not decode";
  }
  return "unknown status";
}

setupldr_status setupldr_parse_handover(const uint16_t* line, setupldr_handover* out) {
  if (!line || !out) return SETUPLDR_BAD_ARGUMENT;
  *out = setupldr_handover{};
  std::size_t n = 0;
  while (line[n]) ++n;
  folder::HandOver h;
  try {
    const std::u16string text(line, line + n);
    if (!folder::ParseHandOver(text, h)) return SETUPLDR_BAD_ARGUMENT;
  } catch (...) {
    return SETUPLDR_NO_MEMORY;
  }
  out->installer = Copy(h.installer);
  out->tail = Copy(h.tail);
  out->setup_data_offset = h.setupDataOffset;
  out->secondary_data_offset = h.secondaryDataOffset;
  if (!out->installer || !out->tail) {
    setupldr_handover_free(out);
    return SETUPLDR_NO_MEMORY;
  }
  return SETUPLDR_OK;
}

void setupldr_handover_free(setupldr_handover* h) {
  if (!h) return;
  delete[] h->installer;
  delete[] h->tail;
  *h = setupldr_handover{};
}

setupldr_status setupldr_open(const char* path, int32_t setupDataOffset, setupldr_reader** out) {
  return setupldr::OpenWith(nullptr, path, setupDataOffset, out);
}

setupldr_status setupldr_header_string(const setupldr_reader* r, int index, const char** text,
                                       size_t* length) {
  if (!r || !text || !length || index < 0 || index >= core::kHeaderStringCount)
    return SETUPLDR_BAD_ARGUMENT;
  *text = r->strings[index].c_str();
  *length = r->strings[index].size();
  return SETUPLDR_OK;
}

const uint8_t* setupldr_header_fixed(const setupldr_reader* r) { return r ? r->fixed : nullptr; }

setupldr_status setupldr_next_block(setupldr_reader* r, const uint8_t** data, size_t* size) {
  if (!r || !data || !size) return SETUPLDR_BAD_ARGUMENT;
  *data = nullptr;
  *size = 0;
  if (r->failed != SETUPLDR_OK) return r->failed;
  if (r->next == r->limit) return SETUPLDR_END;
  // This reader inflates; a folder's LZMA2 blocks are for the generic
  // setup program (and sfxtool) to decode.
  if (r->lzma2Folder) {
    r->failed = SETUPLDR_UNSUPPORTED;
    return r->failed;
  }
  const setupldr_status status = Guarded([&] {
    std::int64_t end = 0;
    const core::TBlockHeader h = Screened(*r, r->next, end);
    ReadBlock(r->file, h, r->data);
    r->next = end;
    folder::Manifest coding;
    if (++r->blocks == 1 && folder::ReadCoding(r->data.bytes, r->data.size, coding))
      r->lzma2Folder = coding.codec == folder::Codec::kLzma2;
    return SETUPLDR_OK;
  });
  if (status != SETUPLDR_OK) {
    r->failed = status;
    return status;
  }
  *data = r->data.bytes;
  *size = r->data.size;
  return SETUPLDR_OK;
}

void setupldr_close(setupldr_reader* r) {
  if (!r) return;
  if (r->file.handle != platform::kInvalidHandle) r->files->CloseHandle(r->file.handle);
  delete r;
}

}  // extern "C"
