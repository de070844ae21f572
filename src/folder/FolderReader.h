// Reading a folder out of an installer's setup data through the core's
// block header check and inflate driver: every block checked as the loader
// checks a block, every file's size and Adler-32 checked as its last byte
// arrives, with fixed memory whatever the files' sizes. Failures go through
// the core's failure flow: a damaged block or file is EZlibDataError, a
// manifest that is none or whose names cannot be written is an Exception
// that says why, reads fail as the core's byte files do.
#pragma once

#include <cstdint>

#include "core/FailureFlow.h"
#include "core/ByteFile.h"
#include "core/zlib/CheckedBlock.h"
#include "folder/FolderFormat.h"

namespace folder {
inline namespace LOADER_CORE_FLOW {

// Where the files go. Calls come in manifest order; BeginFile, then Write
// calls with its bytes, then EndFile once its size and Adler-32 matched.
// A failure raised from a call passes through the reader unchanged.
class Sink {
 public:
  virtual void Folder(std::size_t index, const Entry& entry) = 0;
  virtual void BeginFile(std::size_t index, const Entry& entry) = 0;
  virtual void Write(const std::uint8_t* data, std::uint32_t size) = 0;
  virtual void EndFile(std::size_t index, const Entry& entry) = 0;

 protected:
  ~Sink() = default;
};

// What a manifest that raised was found to be, set before the raise.
enum class ManifestFault { kNone, kNotManifest, kBadName };

// Reads the block at `at` (the one after the header block) as the
// manifest, decodes it and judges it (CheckManifest): a block that is no
// manifest, or a name that the rules refuse, raises an Exception that says
// why, `fault` set first. `limit` is where the setup data end: the offset
// table. Returns where the block ends, where the data blocks begin.
std::int64_t ReadManifest(core::ByteFile& f, std::int64_t at, std::int64_t limit, Manifest& out,
                          ManifestFault* fault = nullptr);

// Reads the data blocks from f's position `at` (after the manifest block)
// into sink, each decoded by the manifest's codec (a stored one as such).
// The last one must end at `limit`. LZMA2's decoder is set up at the first
// LZMA2 block with the manifest's dictionary, no more (DecoderMemory).
void ReadData(core::ByteFile& f, std::int64_t at, std::int64_t limit, const Manifest& manifest,
              Sink& sink);

// Decodes the LZMA2 block whose header h was read at f's position (its
// sizes screened: at most the manifest's block size, within
// kMaxLzma2Ratio) into out, h.UnpackedSize bytes, checking its size and
// Adler-32; for a tool that walks every block.
void ReadLzma2Block(core::ByteFile& f, const core::TBlockHeader& h, const Manifest& m,
                    std::uint8_t* out);

// Reads the header block at `at` whole (its size must be one a header
// record can have) to check it, and returns where it ends.
std::int64_t SkipHeaderBlock(core::ByteFile& f, std::int64_t at, std::int64_t limit);

}  // namespace LOADER_CORE_FLOW
}  // namespace folder
