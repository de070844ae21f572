/*
 * Reads the folder an installer may carry after its header block: first a manifest block, then the
 * data blocks of its files, through folder::ReadManifest and folder::ReadData. ExamineFolder opens
 * the file, decides whether the next block is a manifest, and turns each core failure into a Fault
 * through Guarded. The info text and JSON are built from the manifest it returns. ExtractFolder
 * hands ExamineFolder a FolderWriter as the sink. On any failure it removes every file and folder
 * the writer made, then the folders it created above the target.
 */
#include "FolderCommands.h"

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <new>

#include "Failure.h"
#include "Json.h"
#include "Printable.h"
#include "core/Exceptions.h"
#include "core/zlib/CheckedBlock.h"

namespace sfxtool {

namespace {

namespace fs = std::filesystem;

// A sink that drops every entry, so that ReadData still reads and checks every block when the
// caller gives no sink.
class Discard final : public folder::Sink {
 public:
  void Folder(std::size_t, const folder::Entry&) override {}
  void BeginFile(std::size_t, const folder::Entry&) override {}
  void Write(const std::uint8_t*, std::uint32_t) override {}
  void EndFile(std::size_t, const folder::Entry&) override {}
};

// Whether the block at `at` holds a manifest: a block Examine has read
// already, so only its size and first bytes decide.
bool BlockIsManifest(core::ByteFile& f, std::int64_t at) {
  // The header is read first, only to judge the unpacked size; the file is then sought back to the
  // block's start so that ReadCheckedBlock reads the whole block again.
  core::TBlockHeader h;
  core::ByteFileSeek(f, static_cast<std::int32_t>(at));
  // A block smaller than the magic cannot hold it, and one larger than kMaxManifestSize is refused
  // before a buffer of that size is allocated.
  if (!core::ReadBlockHeader(f, h) ||
      h.UnpackedSize < static_cast<std::int32_t>(sizeof folder::kManifestMagic) ||
      h.UnpackedSize > static_cast<std::int32_t>(folder::kMaxManifestSize))
    return false;
  Bytes data(static_cast<std::size_t>(h.UnpackedSize));
  core::ByteFileSeek(f, static_cast<std::int32_t>(at));
  core::ReadCheckedBlock(f, data.data(), h.UnpackedSize);
  return folder::LooksLikeManifest(data.data(), data.size());
}

// Runs body and maps each core failure onto a Fault. Checksum, zlib and read-past-end failures
// count as damage, while other I/O failures and out of memory make the input unusable. A
// ToolError, such as one FolderWriter throws, is rethrown as it is, and exceptions not listed
// propagate.
std::optional<Fault> Guarded(ToolPlatform& p, const std::string& path,
                             const std::function<void()>& body) {
  try {
    body();
  } catch (const ToolError&) {
    throw;
  } catch (const core::EZlibDataError&) {
    return Fault{kExitDamaged, "the folder: a block or a file does not match its checksum or size"};
  } catch (const core::EZlibInternalError& err) {
    return Fault{kExitDamaged, "the folder: " + err.Message()};
  } catch (const core::EInOutError& err) {
    // Blocks that run past the end of the file are damage to the installer, not a file that cannot
    // be read.
    if (err.IoCode() == core::kIoReadBeyondEnd)
      return Fault{kExitDamaged, "the folder's blocks run past the end of the file"};
    return Fault{kExitUnusable, "cannot read '" + path + "': " + IoFailureText(p, err.IoCode())};
  } catch (const core::EOutOfMemory&) {
    return Fault{kExitUnusable, "out of memory while reading the folder"};
  } catch (const std::bad_alloc&) {
    return Fault{kExitUnusable, "out of memory while reading the folder"};
  } catch (const core::Exception& err) {
    return Fault{kExitDamaged, Utf8ToDisplay(err.Message())};
  }
  return std::nullopt;
}

const char* CodecName(const folder::Manifest& m) {
  return m.codec == folder::Codec::kLzma2 ? "lzma2" : "zlib";
}

}  // namespace

FolderExamination ExamineFolder(ToolPlatform& p, const Examination& e, bool readData,
                                folder::Sink* sink) {
  FolderExamination out;
  // An examination that already failed, has no header, or has no block after the header yields
  // carries false and no fault.
  if (e.fault || !e.header || e.furtherBlocks == 0) return out;
  core::ByteFile f;
  try {
    f = core::ByteFileOpen(p, e.path);
  } catch (...) {
    out.fault = Fault{kExitUnusable, "cannot open '" + e.path + "': " + CaughtFailureText(p)};
    return out;
  }
  // The manifest, when there is one, is the block right after the header block.
  const std::int64_t at = e.header->block.End();
  out.fault = Guarded(p, e.path, [&] {
    out.carries = BlockIsManifest(f, at);
    if (!out.carries) return;
    // ReadManifest returns the offset of the first data block, which is where ReadData starts.
    const std::int64_t data = folder::ReadManifest(f, at, e.TableOffset(), out.manifest);
    if (!readData) return;
    Discard discard;
    // With no sink, Discard keeps all the reading and checking but writes nothing.
    folder::ReadData(f, data, e.TableOffset(), out.manifest, sink ? *sink : discard);
  });
  // The handle is closed after Guarded has caught any core failure, so a damaged folder still
  // releases the file.
  p.CloseHandle(f.handle);
  return out;
}

std::string FolderInfoText(const folder::Manifest& m) {
  std::size_t files = 0;
  std::string list;
  // Folders get a blank size column and a trailing slash. A file's size is right-aligned in 12
  // columns, so 4096 gets eight spaces before it. Only files are counted.
  for (const auto& entry : m.entries) {
    if (entry.kind == folder::EntryKind::kFolder) {
      list += "  " + std::string(12, ' ') + "  " + Utf8ToDisplay(entry.name) + "/\n";
      continue;
    }
    ++files;
    std::string size = std::to_string(entry.size);
    // A size wider than 12 digits gets no padding rather than an underflowing count.
    list += "  " + std::string(size.size() < 12 ? 12 - size.size() : 0, ' ') + size + "  " +
            Utf8ToDisplay(entry.name) + "\n";
  }
  return "Folder (run by the generic setup program):\n  command: " + Utf8ToDisplay(m.command) +
         "\n  " + std::to_string(files) + " files, " + std::to_string(m.dataSize) + " bytes, " +
         std::to_string(m.DataBlocks()) + " data blocks\n  data: " +
         (m.codec == folder::Codec::kLzma2
              ? std::string("LZMA2") +
                    (m.filter == folder::Filter::kNone
                         ? std::string()
                         : std::string(" after the ") + folder::FilterName(m.filter) + " filter") +
                    ", dictionary " + std::to_string(m.dictionary) + " bytes"
              : std::string("zlib")) +
         ", blocks of " + std::to_string(m.blockSize) + " bytes; the decoder's memory " +
         std::to_string(folder::DecoderMemory(m)) + " bytes\n" + list;
}

// Builds the folder object on its own, then splices it into infoJson as the object's last key.
std::string WithFolderJson(const std::string& infoJson, const folder::Manifest& m) {
  JsonWriter w;
  w.BeginObject().Key("command").String(m.command);
  w.Key("size").Number(static_cast<std::int64_t>(m.dataSize));
  w.Key("data_blocks").Number(static_cast<std::int64_t>(m.DataBlocks()));
  w.Key("codec").String(CodecName(m));
  w.Key("filter").String(folder::FilterName(m.filter));
  w.Key("dictionary").Number(m.dictionary);
  w.Key("block_size").Number(m.blockSize);
  w.Key("decoder_memory").Number(static_cast<std::int64_t>(folder::DecoderMemory(m)));
  w.Key("entries").BeginArray();
  for (const auto& entry : m.entries) {
    w.BeginObject().Key("name").String(entry.name);
    if (entry.kind == folder::EntryKind::kFolder) {
      w.Key("kind").String("folder");
    } else {
      w.Key("kind").String("file");
      w.Key("size").Number(static_cast<std::int64_t>(entry.size));
      w.Key("adler32").Number(entry.adler);
    }
    w.EndObject();
  }
  w.EndArray().EndObject();
  std::string value = w.Text();
  // Text() ends with a newline, which is dropped here so the value can be followed directly by the
  // closing brace.
  value.pop_back();
  // One more key in the info object, before its closing brace.
  const auto close = infoJson.rfind('}');
  // Text with no closing brace is returned unchanged.
  if (close == std::string::npos) return infoJson;
  std::string head = infoJson.substr(0, close);
  while (!head.empty() && (head.back() == '\n' || head.back() == ' ')) head.pop_back();
  // Whatever followed the last brace, such as a newline, is kept.
  return head + ",\n  \"folder\": " + value + "\n}" + infoJson.substr(close + 1);
}

namespace {

// Writes each entry below the root, and takes everything back when the
// extraction fails.
class FolderWriter final : public folder::Sink {
 public:
  explicit FolderWriter(fs::path root) : root_(std::move(root)) {}

  // create_directory returns false when the folder already exists, and that counts as a failure
  // too, so extraction never writes into a folder it did not make.
  void Folder(std::size_t, const folder::Entry& e) override {
    const fs::path path = Path(e);
    std::error_code ec;
    if (!fs::create_directory(path, ec) || ec) Fail(path, ec);
    // The folder is recorded only after it has been created, so TakeBack never removes a folder
    // that was there before.
    made_.push_back(path);
  }
  void BeginFile(std::size_t, const folder::Entry& e) override {
    const fs::path path = Path(e);
    std::error_code ec;
    // Any existing entry refuses the file, including a dangling symlink, since symlink_status does
    // not follow links; nothing on disk is overwritten or written through.
    if (fs::exists(fs::symlink_status(path, ec)))
      Fail(path, std::make_error_code(std::errc::file_exists));
    // The file is recorded before it is opened, so a file left half-made by a failed open is still
    // removed.
    made_.push_back(path);
    out_.open(path, std::ios::binary | std::ios::trunc);
    if (!out_) Fail(path, std::make_error_code(std::errc::io_error));
    ++files_;
  }
  void Write(const std::uint8_t* data, std::uint32_t size) override {
    out_.write(reinterpret_cast<const char*>(data), size);
    // made_.back() is the file being written, because BeginFile pushed it last.
    if (!out_) Fail(made_.back(), std::make_error_code(std::errc::io_error));
  }
  void EndFile(std::size_t, const folder::Entry&) override {
    out_.close();
    // close flushes the stream, so a write failure that shows only here still fails the file.
    if (!out_) Fail(made_.back(), std::make_error_code(std::errc::io_error));
  }

  // Closes any open stream first so its file can go. Then removes entries in reverse order of
  // making, so each file goes before its folder; fs::remove only removes a folder once it is
  // empty.
  void TakeBack() {
    if (out_.is_open()) out_.close();
    std::error_code ignored;
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) fs::remove(*it, ignored);
    made_.clear();
  }
  std::size_t Files() const { return files_; }

 private:
  fs::path Path(const folder::Entry& e) const {
    // The name is taken as UTF-8 through u8string, whatever the platform's narrow encoding.
    return root_ / fs::path(std::u8string(e.name.begin(), e.name.end()));
  }
  // Throws a ToolError, which Guarded passes on; ExtractFolder's catch then takes everything back.
  [[noreturn]] void Fail(const fs::path& path, std::error_code ec) {
    const std::u8string s = path.u8string();
    throw ToolError(kExitUnusable,
                    "cannot write '" + std::string(s.begin(), s.end()) + "': " + ec.message());
  }

  fs::path root_;
  std::vector<fs::path> made_;
  std::ofstream out_;
  // The number of files begun, which ExtractFolder returns.
  std::size_t files_ = 0;
};

}  // namespace

std::size_t ExtractFolder(ToolPlatform& p, const Examination& e, const std::string& out) {
  std::error_code ec;
  const fs::path root = fs::absolute(fs::path(out), ec);
  // The outermost folder made here goes again on a failure.
  fs::path made;
  // An existing target must be an empty folder, so that taking back never touches anything that
  // was there before.
  if (fs::exists(root, ec)) {
    if (!fs::is_directory(root, ec) || !fs::is_empty(root, ec))
      throw ToolError(kExitUnusable, "--folder '" + out + "' exists and is not an empty folder");
  } else {
    // Walks up to the highest ancestor that does not exist yet: for /a/b/c with only /a present,
    // made ends as /a/b.
    for (fs::path up = root; !up.empty() && !fs::exists(up, ec); up = up.parent_path()) {
      made = up;
      // At the filesystem root, parent_path returns the path itself, so the walk has to stop
      // there.
      if (up == up.parent_path()) break;
    }
    fs::create_directories(root, ec);
    if (ec)
      throw ToolError(kExitUnusable, "cannot create the folder '" + out + "': " + ec.message());
  }
  FolderWriter writer(root);
  // Removes the writer's entries, then each created folder from root up to made, deepest first.
  auto takeBack = [&] {
    writer.TakeBack();
    std::error_code ignored;
    // An empty made means root already existed, so no folder at or above it is removed.
    for (fs::path up = root; !made.empty(); up = up.parent_path()) {
      fs::remove(up, ignored);
      if (up == made) break;
    }
  };
  FolderExamination f;
  try {
    f = ExamineFolder(p, e, true, &writer);
  } catch (...) {
    takeBack();
    throw;
  }
  // No fault and no manifest means the installer carries no folder, which extract treats as
  // unusable input.
  if (!f.fault && !f.carries) {
    takeBack();
    throw ToolError(kExitUnusable,
                    "'" + e.path + "' carries no folder (its setup data have no folder manifest)");
  }
  if (f.fault) {
    takeBack();
    // A damaged installer's message gets the prefix "damaged: "; other faults carry only their own
    // text.
    throw ToolError(
        f.fault->exitCode,
        e.path + ": " + (f.fault->exitCode == kExitDamaged ? "damaged: " : "") + f.fault->message);
  }
  return writer.Files();
}

}  // namespace sfxtool
