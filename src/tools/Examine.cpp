/*
 * Examines an installer by rerunning the loader's own checks and then further ones, recording what
 * it finds in an Examination. Examiner::Run goes in a fixed order: open the file, the offset
 * table, the layout of regions, the header block, optionally the chain of further blocks and the
 * program's inflation, then the resources. The first fault fills e_.fault and throws Stop, which
 * Run swallows, so the caller keeps everything read up to that point. Warnings accumulate without
 * stopping, and Guard turns the core's exceptions into damaged or unusable faults that name the
 * region read.
 */
#include "Examine.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <zlib.h>

#include "ExamineResources.h"
#include "Failure.h"
#include "Printable.h"
#include "authoring/InstallerWriter.h"
#include "core/ErrorReport.h"
#include "core/Exceptions.h"
#include "core/PayloadCheck.h"
#include "core/SetupEnt.h"
#include "core/Texts.h"
#include "core/zlib/Inflate.h"
#include "folder/FolderFormat.h"
#include "folder/FolderReader.h"
#include "platform/SystemErrors.h"

namespace sfxtool {

namespace {

using core::ByteFile;

// No deflate stream gives more than 1032 bytes for each byte it holds, so a
// block that claims more is refused before anything is allocated for it.
constexpr std::int64_t kMaxDeflateRatio = 1032;

// Unwinds the examination at its first fault, which is already recorded.
struct Stop {};

// Frees the header record's strings when the examination is done with them.
struct RecordStrings {
  core::THeaderRecord& rec;
  ~RecordStrings() {
    // Frees every header string, whether or not ReadEntryRecord got as far as filling it.
    for (auto& s : rec.Strings) core::FreeCountedString(s);
  }
};

class Examiner final : private ExaminedFile {
 public:
  Examiner(ToolPlatform& p, const ExamineOptions& o, const Console& c, Examination& e)
      : p_(p), o_(o), c_(c), e_(e) {}

  void Run() {
    // Open runs outside the inner try, because its own failures either opened no handle or close
    // it themselves. The inner try closes the file on any exception and rethrows. The outer try
    // catches only Stop, so other exceptions still leave Examine, but after the handle is closed.
    try {
      Open();
      try {
        CheckTable();
        CheckLayout();
        ReadHeader();
        if (o_.walkChain) WalkChain();
        if (o_.inflateProgram) CheckProgram();
        // *this is handed over as the ExaminedFile, so the resource checks read through Read and
        // ReadQuietly and report through Damaged.
        e_.identity = CheckResources(p_, *this, e_.fileLength, e_.warnings);
      } catch (...) {
        p_.CloseHandle(f_.handle);  // read only: nothing to lose if it fails
        throw;
      }
      p_.CloseHandle(f_.handle);
    } catch (const Stop&) {
    }
  }

 private:
  // Records the fault and unwinds at once. Since it never returns, the first fault found is the
  // one kept.
  [[noreturn]] void Damaged(const std::string& message) override {
    e_.fault = Fault{kExitDamaged, message};
    throw Stop{};
  }
  [[noreturn]] void Unusable(const std::string& message) {
    e_.fault = Fault{kExitUnusable, message};
    throw Stop{};
  }

  // Runs a read of `what` through the core and names what went wrong.
  template <typename Body>
  void Guard(const std::string& what, Body&& body) {
    try {
      body();
    } catch (const core::EZlibDataError&) {
      Damaged(what + ": its data are corrupt or do not match their checksum");
    } catch (const core::EZlibInternalError& err) {
      // zlib's answer to Z_FINISH when the source limit ran out first.
      if (err.Code() == Z_BUF_ERROR)
        Damaged(what + ": its zlib stream is cut short by its packed size (" + err.Message() + ")");
      // Reached only for zlib codes other than Z_BUF_ERROR, since Damaged does not return.
      Damaged(what + ": " + err.Message());
    } catch (const core::EInOutError& err) {
      // End-of-file and negative-seek errors mean the file's own offsets are wrong, so they count
      // as damage. Any other I/O failure is unusable.
      if (err.IoCode() == core::kIoReadBeyondEnd) Damaged(what + " runs past the end of the file");
      if (err.IoCode() == platform::kErrorNegativeSeek)
        Damaged(what + " lies at a negative position");
      // The sink is blamed when the disk is full, or when the platform's last short write went to
      // that handle. sink_ stays invalid until CheckProgram sets it, so before then every I/O
      // failure names the installer.
      const bool sinkFailed = sink_ != platform::kInvalidHandle &&
                              (err.IoCode() == core::kIoDiskFull || p_.lastShortHandle == sink_);
      if (sinkFailed)
        Unusable("cannot write the setup program: " + IoFailureText(p_, err.IoCode()));
      Unusable("cannot read '" + e_.shownPath + "': " + IoFailureText(p_, err.IoCode()));
    } catch (const core::EOutOfMemory&) {
      Unusable("out of memory while reading " + what);
    } catch (const std::bad_alloc&) {
      Unusable("out of memory while reading " + what);
    } catch (const core::Exception& err) {
      Damaged(what + ": " + err.Message());
    }
  }

  void Open() {
    try {
      f_ = core::ByteFileOpen(p_, e_.path);
    } catch (...) {
      Unusable("cannot open '" + e_.shownPath + "': " + CaughtFailureText(p_));
    }
    const std::int64_t length = p_.FileSize64(f_.handle);
    if (length < 0) {
      // The error text is taken before CloseHandle, which could change GetLastError's value.
      const std::string failure = IoFailureText(p_, static_cast<std::int32_t>(p_.GetLastError()));
      p_.CloseHandle(f_.handle);
      Unusable("cannot read '" + e_.shownPath + "': " + failure);
    }
    e_.fileLength = length;
  }

  void Seek(std::int64_t pos, const std::string& what) {
    // core::ByteFileSeek takes a 32-bit position. CheckTable limits the file to
    // kMaxInstallerLength before any later seek goes through here.
    Guard(what, [&] { core::ByteFileSeek(f_, static_cast<std::int32_t>(pos)); });
  }

  // The seek and the read each run under Guard with the same name, so either failure names the
  // region being read.
  void Read(std::int64_t pos, std::uint8_t* out, std::int32_t n, const std::string& what) override {
    Seek(pos, what);
    Guard(what, [&] { core::ByteFileRead(f_, out, n); });
  }

  void CheckTable() {
    const std::int64_t length = e_.fileLength;
    // Both length checks come before InspectPayload, which is handed the file as it is.
    if (length < core::kPayloadTableSize)
      Damaged("the file is " + std::to_string(length) +
              " bytes long, shorter than the 40-byte offset table");
    if (length > authoring::kMaxInstallerLength)
      Damaged("the file is " + std::to_string(length) +
              " bytes long; an installer is at most 2147483647 bytes");

    // The loader's own check, read for read; what it saw is then reported,
    // and a failure named.
    core::TPayloadInspection seen;
    try {
      // InspectPayload is the loader's own check. Read errors that point at a bad SetupDataOffset
      // show up through seen's flags, which DiagnoseTable reads. Any other read error is unusable.
      core::InspectPayload(f_, seen);
    } catch (const core::EInOutError& err) {
      // Only the setup-data identifier can lie outside the file (or at a
      // negative position); any other failure is the file's, not the data's.
      if (err.IoCode() != core::kIoReadBeyondEnd && err.IoCode() != platform::kErrorNegativeSeek)
        Unusable("cannot read '" + e_.shownPath + "': " + IoFailureText(p_, err.IoCode()));
    }
    e_.payloadEnd = seen.End.End;
    e_.isSigned = seen.End.Signed;
    e_.certificateOffset = seen.End.CertificateOffset;
    e_.certificateSize = seen.End.CertificateSize;
    // payloadEnd is where the table must end: the end of the file or, in a signed file, the
    // certificate table. For example, a certificate at offset 20 leaves 20 bytes, too few for the
    // 40-byte table.
    if (e_.payloadEnd < core::kPayloadTableSize)
      Damaged("the certificate table " + At(seen.End.CertificateOffset) +
              " leaves no room for the offset table before it");
    if (!seen.TableRead)
      Damaged("the offset table " + At(e_.TableOffset()) + " runs past the end of the file");
    e_.table = seen.Table;
    e_.tableRead = true;
    e_.tableIdMatches = seen.Match.TableId;
    e_.totalLengthMatches = seen.Match.TotalLength;
    regionsBeforeTable_ = seen.RegionsBeforeTable;
    // Without IdRead, setupDataIdMatches keeps its default. DiagnoseTable then blames
    // SetupDataOffset for lying outside the file.
    if (seen.IdRead) {
      e_.setupDataIdMatches = seen.IdMatches;
      if (!seen.IdMatches) idFound_ = HexBytes(seen.Id, sizeof seen.Id);
    }
    // DiagnoseTable runs only when the loader would refuse the file, and it never returns.
    if (!seen.Sound()) DiagnoseTable();
  }

  [[noreturn]] void DiagnoseTable() {
    const auto& t = e_.table;
    const std::int64_t tableOffset = e_.TableOffset();
    // The checks follow the loader's order, so the message names its first reason to refuse: the
    // signed layout, the table identifier, TotalLength, region placement, and finally the
    // setup-data identifier.
    if (e_.isSigned && (!e_.tableIdMatches || !e_.totalLengthMatches))
      Damaged("no offset table ends up to 7 zero bytes before the certificate table " +
              At(e_.certificateOffset) + " of this signed file");
    if (!e_.tableIdMatches) {
      // Bytes appended after a sound table explain a mismatch better than a missing table, so they
      // are looked for first.
      const std::int64_t trailing = TrailingBytes();
      if (trailing > 0)
        Damaged(std::to_string(trailing) + (trailing == 1 ? " byte follows" : " bytes follow") +
                " the offset table that ends " + At(e_.fileLength - trailing) +
                ": the last 40 bytes are not the table");
      Damaged("the last 40 bytes (" + At(tableOffset) +
              ") are not an offset table: the table identifier does not match "
              "(the file is truncated, or not an installer)");
    }
    if (!e_.totalLengthMatches) {
      const std::int64_t total = t.TotalLength;
      std::string why = total > e_.fileLength ? " (the file is truncated?)" : "";
      Damaged("TotalLength in the offset table is " + std::to_string(total) + ", but the file is " +
              std::to_string(e_.fileLength) + " bytes long" + why);
    }
    if (!regionsBeforeTable_) {
      // The loader refuses what it would read from bytes the signature
      // does not cover: they can change after signing.
      const std::int64_t programEnd =
          std::int64_t{t.ProgramOffset} + std::max<std::int32_t>(t.ProgramPackedSize, 0);
      const std::string region = programEnd > tableOffset
                                     ? "the program stream (" + At(t.ProgramOffset) + ", " +
                                           std::to_string(t.ProgramPackedSize) + " bytes)"
                                     : "the setup data (" + At(t.SetupDataOffset) + ")";
      Damaged(region + " of this signed file run past its offset table " + At(tableOffset) +
              ", into bytes the signature does not cover");
    }
    if (t.SetupDataOffset < 0)
      Damaged("SetupDataOffset is " + std::to_string(t.SetupDataOffset) + ": a negative position");
    if (!e_.setupDataIdMatches)
      Damaged("SetupDataOffset " + std::to_string(t.SetupDataOffset) +
              " leaves no room for the setup-data identifier before the end of the file");
    // Reaching here means the identifier was read but differs. idFound_ holds its bytes in hex, as
    // CheckTable stored them.
    Damaged("the setup-data identifier " + At(t.SetupDataOffset) + " does not match (found " +
            idFound_ + ")");
  }

  // When the last 40 bytes are not a table: the number of bytes behind a
  // table found near the end of the file, or 0.
  std::int64_t TrailingBytes() {
    // Searches at most the last 1 MiB, from the end backwards, so the table found is the one
    // nearest the end. For example, a table followed by 3 appended bytes gives 3. A failed read
    // just means none was found.
    const std::int64_t span = std::min<std::int64_t>(e_.fileLength, 1 << 20);
    Bytes tail(static_cast<std::size_t>(span));
    try {
      core::ByteFileSeek(f_, static_cast<std::int32_t>(e_.fileLength - span));
      core::ByteFileRead(f_, tail.data(), static_cast<std::int32_t>(span));
    } catch (const core::Exception&) {
      return 0;
    }
    const std::int64_t base = e_.fileLength - span;
    for (std::int64_t i = span - core::kPayloadTableSize; i >= 0; --i) {
      std::uint8_t raw[core::kPayloadTableSize];
      std::memcpy(raw, tail.data() + i, sizeof raw);
      const std::int64_t end = base + i + core::kPayloadTableSize;
      // Both needs the identifier to match and TotalLength to equal the candidate's end offset,
      // since a table's TotalLength is where it ends.
      if (core::MatchPayloadTable(core::DecodePayloadTable(raw), static_cast<std::uint32_t>(end))
              .Both())
        return e_.fileLength - end;
    }
    return 0;
  }

  // Conditions of a well-formed installer that the loader does not check.
  void CheckLayout() {
    // Every finding here is a warning. The loader accepts these layouts, so the examination goes
    // on.
    const auto& t = e_.table;
    const std::int64_t secondary = t.SecondaryDataOffset;
    const std::int64_t program = t.ProgramOffset;
    const std::int64_t programEnd = program + t.ProgramPackedSize;
    const std::int64_t setupData = t.SetupDataOffset;
    const std::int64_t tableOffset = e_.TableOffset();
    auto warn = [&](std::string w) { e_.warnings.push_back(std::move(w)); };

    // Secondary data at offset 0 or before leave no room for a loader image. Otherwise the file's
    // first two bytes are tested for 'MZ', and the test is skipped silently when they cannot be
    // read.
    if (secondary <= 0) {
      warn("SecondaryDataOffset is " + std::to_string(secondary) +
           ": no loader image lies before the secondary data");
    } else if (secondary > tableOffset) {
      warn("SecondaryDataOffset " + std::to_string(secondary) + " lies past the offset table");
    } else {
      std::uint8_t mz[2] = {};
      if (ReadQuietly(0, mz, 2) && (mz[0] != 'M' || mz[1] != 'Z'))
        warn("the loader image does not begin with 'MZ': it is not an executable");
    }
    if (secondary > program)
      warn("the secondary data (" + At(secondary) + ") begin after the program stream (" +
           At(program) + ")");
    if (program < 0 || programEnd > tableOffset)
      warn("the program stream (" + At(program) + ", " + std::to_string(t.ProgramPackedSize) +
           " bytes) does not lie inside the file before the offset table");
    else if (programEnd != setupData)
      warn("the program stream ends " + At(programEnd) + ", but the setup data begin " +
           At(setupData) + ": the regions are not back to back");
    // Tested only when the stream lies wholly before the table and has at least 6 bytes. A zlib
    // stream ends with its big-endian Adler-32, so when ProgramPackedSize is exact the last 4
    // bytes equal ProgramAdler, for example 0x11223344 as 11 22 33 44.
    if (program >= 0 && programEnd <= tableOffset && t.ProgramPackedSize >= 6) {
      std::uint8_t trailer[4];
      std::uint8_t expected[4] = {static_cast<std::uint8_t>(t.ProgramAdler >> 24),
                                  static_cast<std::uint8_t>(t.ProgramAdler >> 16),
                                  static_cast<std::uint8_t>(t.ProgramAdler >> 8),
                                  static_cast<std::uint8_t>(t.ProgramAdler)};
      if (ReadQuietly(programEnd - 4, trailer, 4) && std::memcmp(trailer, expected, 4) != 0)
        warn("the program stream's last 4 bytes are not ProgramAdler: ProgramPackedSize " +
             std::to_string(t.ProgramPackedSize) + " may not be the stream's exact length");
    }
  }

  // Records no fault. Any core exception simply gives false, so callers can skip an optional
  // check.
  bool ReadQuietly(std::int64_t pos, std::uint8_t* out, std::int32_t n) override {
    try {
      core::ByteFileSeek(f_, static_cast<std::int32_t>(pos));
      core::ByteFileRead(f_, out, n);
      return true;
    } catch (const core::Exception&) {
      return false;
    }
  }

  // Reads and screens a block's header at pos: it must fit before the table,
  // hold its own checksum and sizes that the space before the table can
  // carry. Leaves the file at pos for the core to read the block.
  BlockInfo ScreenBlockHeader(std::int64_t pos, const std::string& what,
                              std::int64_t ratio = kMaxDeflateRatio) {
    const std::int64_t tableOffset = e_.TableOffset();
    // Refused before the header is read, so reading it cannot run into the table.
    if (pos + core::kBlockHeaderSize > tableOffset)
      Damaged(what + " " + At(pos) + ": its 16-byte header does not fit before the offset table " +
              At(tableOffset));
    BlockInfo b;
    b.offset = pos;
    bool intact = false;
    std::uint32_t computed = 0;
    Seek(pos, what);
    Guard(what, [&] { intact = core::ReadBlockHeader(f_, b.header, &computed); });
    if (!intact)
      Damaged(what + " " + At(pos) + ": its header checksum does not match (stored " +
              Hex32(b.header.HeaderAdler) + ", computed " + Hex32(computed) + ")");
    const auto& h = b.header;
    // kStoredBlock is the only negative PackedSize allowed. It marks data stored as UnpackedSize
    // bytes, which is how BlockInfo::End reckons them.
    if ((h.PackedSize < 0 && h.PackedSize != core::kStoredBlock) || h.UnpackedSize < 0)
      Damaged(what + " " + At(pos) + ": its sizes are not sizes (packed " +
              std::to_string(h.PackedSize) + ", unpacked " + std::to_string(h.UnpackedSize) + ")");
    if (b.End() > tableOffset)
      Damaged(what + " " + At(pos) + " runs " + std::to_string(b.End() - tableOffset) +
              " bytes into the offset table " + At(tableOffset));
    // This bounds the allocation in the block readers. With the deflate ratio, 10 packed bytes may
    // claim at most 10320 unpacked. Stored blocks skip the check: their data are exactly
    // UnpackedSize bytes, and those already fit before the table.
    if (h.PackedSize >= 0 && static_cast<std::int64_t>(h.UnpackedSize) > ratio * h.PackedSize)
      Damaged(what + " " + At(pos) + ": " + std::to_string(h.UnpackedSize) +
              " unpacked bytes cannot come from " + std::to_string(h.PackedSize) + " packed bytes");
    // ReadBlockHeader moved the position past the header, and the core's block readers start at
    // the header itself.
    Seek(pos, what);
    return b;
  }

  Bytes ReadBlockData(const BlockInfo& b, std::size_t index, const std::string& what) {
    // UnpackedSize has been bounded by ScreenBlockHeader, so this allocation cannot exceed the
    // ratio's limit.
    Bytes data(static_cast<std::size_t>(b.header.UnpackedSize));
    Seek(b.offset, what);
    Guard(what + " " + At(b.offset),
          [&] { core::ReadCheckedBlock(f_, data.data(), b.header.UnpackedSize); });
    // onBlock receives index 0 for the header block and 1 upwards for further blocks, each only
    // after the core's checks pass.
    if (o_.onBlock) o_.onBlock(index, data);
    return data;
  }

  // A folder's LZMA2 data block, decoded whole and checked as the folder
  // reader checks it.
  void ReadLzma2Data(const BlockInfo& b, std::size_t index, const std::string& what,
                     const folder::Manifest& coding) {
    // A data block may not hold more than the manifest's blockSize, which also bounds the
    // allocation below.
    if (static_cast<std::uint32_t>(b.header.UnpackedSize) > coding.blockSize)
      Damaged(what + " " + At(b.offset) + ": " + std::to_string(b.header.UnpackedSize) +
              " unpacked bytes in a folder whose data blocks hold " +
              std::to_string(coding.blockSize));
    Bytes data(static_cast<std::size_t>(b.header.UnpackedSize));
    // Unlike ReadBlockData, this seek skips the 16-byte header, which ReadLzma2Block receives
    // already screened.
    Seek(b.offset + core::kBlockHeaderSize, what);
    Guard(what + " " + At(b.offset),
          [&] { folder::ReadLzma2Block(f_, b.header, coding, data.data()); });
    if (o_.onBlock) o_.onBlock(index, data);
  }

  void ReadHeader() {
    // The header block follows the setup-data identifier directly.
    const std::int64_t pos =
        e_.table.SetupDataOffset + static_cast<std::int64_t>(core::kSetupDataId.size());
    HeaderInfo info;
    info.block = ScreenBlockHeader(pos, "the header block");
    core::THeaderRecord rec;
    // Declared after rec, so it is destroyed first and frees the strings even when Damaged unwinds
    // through here.
    RecordStrings owner{rec};
    Guard("the header block " + At(pos), [&] {
      core::ReadEntryRecord(f_, rec, core::kHeaderRecordSize, core::kHeaderStringCount);
    });
    std::int64_t used = 0;
    for (int i = 0; i < core::kHeaderStringCount; ++i) {
      const std::int32_t n = core::CountedStringLength(rec.Strings[i]);
      if (rec.Strings[i]) info.strings[i].assign(rec.Strings[i], static_cast<std::size_t>(n));
      // Each counted string takes a 4-byte length and its n bytes, and the rest of UnpackedSize is
      // the fixed part. For example, UnpackedSize 100 with one 10-byte string and five empty ones
      // uses 34, leaving a fixed part of 66.
      used += 4 + n;
    }
    info.fixedLength = info.block.header.UnpackedSize - used;
    std::memcpy(info.fixed.data(), rec.Fixed, info.fixed.size());
    info.noStartupPrompt = rec.NoStartupPrompt();
    e_.header = info;

    if (info.fixedLength < core::kHeaderFixedSize)
      e_.warnings.push_back("the header record's fixed part is " +
                            std::to_string(info.fixedLength) +
                            " bytes, not 62: the missing bytes read as zero");
    else if (info.fixedLength > core::kHeaderFixedSize)
      e_.warnings.push_back("the header record's fixed part is " +
                            std::to_string(info.fixedLength) +
                            " bytes, not 62: the loader ignores the bytes past 62");
    // Measured with strlen, so the title counts only up to its first zero byte.
    const std::int64_t title =
        static_cast<std::int64_t>(std::strlen(rec.Strings[0] ? rec.Strings[0] : ""));
    if (title > static_cast<std::int64_t>(core::kMaxInstallTitleLength)) {
      const std::string what = "the title has " + std::to_string(title) +
                               " characters: the start-up question would pass " +
                               std::to_string(core::kMaxFormatResult) + " characters";
      // A title that is too long is damage only when the loader would ask the question. With the
      // prompt off it is a warning.
      if (!info.noStartupPrompt) Damaged(what + " and the loader would fail");
      e_.warnings.push_back(what + " if it were asked");
    }
    // The header block is read again through the core only when onBlock wants its bytes.
    if (o_.onBlock) ReadBlockData(info.block, 0, "the header block");
    // Leaves the file at the first further block, where WalkChain starts.
    Seek(info.block.End(), "the setup data");
  }

  void WalkChain() {
    std::int64_t pos = e_.header->block.End();
    // Set when the first further block is a folder's manifest whose data
    // blocks are LZMA2's, not deflate's: every block after it is one.
    std::optional<folder::Manifest> lzma2;
    // Blocks are expected back to back from the header block up to the offset table, each one
    // starting at the previous block's End. furtherBlocks rises only after a block has been read
    // whole, so a fault leaves it at the count that passed.
    while (pos < e_.TableOffset()) {
      const std::size_t index = e_.furtherBlocks + 1;
      const std::string what = "block " + std::to_string(index);
      const BlockInfo b =
          ScreenBlockHeader(pos, what, lzma2 ? folder::kMaxLzma2Ratio : kMaxDeflateRatio);
      // Stored blocks after an LZMA2 manifest are still read as plain blocks. Every other block
      // goes through the LZMA2 decoder.
      if (lzma2 && b.header.PackedSize != core::kStoredBlock) {
        ReadLzma2Data(b, index, what, *lzma2);
      } else {
        const Bytes data = ReadBlockData(b, index, what);
        folder::Manifest coding;
        // Only block 1 can be taken as a manifest. A block that ReadCoding rejects, or whose codec
        // is deflate, leaves the rest of the chain read as deflate.
        if (index == 1 && folder::ReadCoding(data.data(), data.size(), coding) &&
            coding.codec == folder::Codec::kLzma2)
          lzma2 = coding;
      }
      e_.furtherBlocks = index;
      pos = b.End();
    }
    e_.chainComplete = true;
  }

  void CheckProgram() {
    const auto& t = e_.table;
    const std::string what = "the program stream " + At(t.ProgramOffset);
    if (t.ProgramPackedSize < 0)
      Damaged("ProgramPackedSize is " + std::to_string(t.ProgramPackedSize) + ": not a size");
    // -1 is the loader's "no limit" for a file; any other negative is refused.
    if (t.ProgramSize < -1)
      Damaged("ProgramSize is " + std::to_string(t.ProgramSize) + ": not a size");
    if (t.ProgramSize == -1)
      e_.warnings.push_back("ProgramSize is -1: the loader puts no limit on the program's size");
    Seek(t.ProgramOffset, what);

    // Without programSink the output goes to kDiscard, so verify still inflates the whole program
    // to check its size and checksum. The difference in Written counts only what this inflation
    // wrote.
    ByteFile discard{&p_, ToolPlatform::kDiscard};
    ByteFile& sink = o_.programSink ? *o_.programSink : discard;
    sink_ = sink.handle;
    const std::uint64_t before = p_.Written(sink.handle);
    Progress progress(
        c_, o_.programSink ? "extracting the setup program" : "verifying the setup program");
    const std::uint64_t total = static_cast<std::uint64_t>(t.ProgramPackedSize);
    // Reports bytes read from the installer to the progress line. Unwatch runs on both paths,
    // before any exception is rethrown.
    p_.Watch(f_.handle, [&](std::uint64_t done) { progress.Update(done, total); });
    bool complete = false;
    std::uint32_t adler = 0;
    try {
      Guard(what, [&] {
        // complete is false when the output would pass ProgramSize. adler is the Adler-32 of what
        // was written.
        complete =
            core::InflateBetween(&f_, t.ProgramPackedSize, true, &sink, t.ProgramSize, true, adler);
      });
    } catch (...) {
      p_.Unwatch();
      throw;
    }
    p_.Unwatch();
    const auto written = static_cast<std::int64_t>(p_.Written(sink.handle) - before);
    e_.programInflated = written;
    if (!complete)
      Damaged(what + " inflates to more than ProgramSize (" + std::to_string(t.ProgramSize) +
              " bytes)");
    e_.programAdler = adler;
    // A short program is only a warning when its Adler-32 still matches. A mismatch is damage, and
    // its message mentions the shortfall too. A ProgramSize of -1 has no length to fall short of.
    const std::string shorter = written == t.ProgramSize || t.ProgramSize == -1
                                    ? std::string()
                                    : what + " inflates to " + std::to_string(written) +
                                          " bytes, fewer than ProgramSize (" +
                                          std::to_string(t.ProgramSize) + ")";
    if (adler != t.ProgramAdler)
      Damaged((shorter.empty() ? std::string() : shorter + ", and ") +
              "the setup program's Adler-32 is " + Hex32(adler) + ", but ProgramAdler is " +
              Hex32(t.ProgramAdler));
    // The loader runs such a program: its Adler-32 is the table's, and it
    // reads nothing past what was written.
    if (!shorter.empty())
      e_.warnings.push_back(shorter + "; its Adler-32 matches ProgramAdler, so the loader runs it");
    // Set only after every check above has passed, so a fault leaves it false.
    e_.programChecked = true;
  }

  ToolPlatform& p_;
  const ExamineOptions& o_;
  const Console& c_;
  Examination& e_;
  ByteFile f_;
  // Stays invalid until CheckProgram runs, which tells Guard whether a failed write could be the
  // sink's.
  platform::THandle sink_ = platform::kInvalidHandle;
  std::string idFound_;
  // Starts true, so nothing blames the region layout until CheckTable copies InspectPayload's
  // finding.
  bool regionsBeforeTable_ = true;
};

}  // namespace

std::int64_t BlockInfo::End() const {
  // For example, a header at 1000 with PackedSize 200 ends at 1216, and a stored one with
  // UnpackedSize 50 ends at 1066.
  const std::int64_t data =
      header.PackedSize == core::kStoredBlock ? header.UnpackedSize : header.PackedSize;
  return offset + core::kBlockHeaderSize + data;
}

Examination Examine(ToolPlatform& p, const std::string& path, const ExamineOptions& options,
                    const Console& console) {
  Examination e;
  e.path = path;
  e.shownPath = PathToDisplay(path);
  // Run lets no Stop escape, so a caller learns of a fault from e.fault, and reads warnings and
  // partial results from the same object.
  Examiner(p, options, console, e).Run();
  return e;
}

}  // namespace sfxtool
