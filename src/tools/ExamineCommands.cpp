/*
 * Runs the info, verify and extract commands by driving Examine over an installer and reporting
 * its warnings, faults and findings. Extract stages the setup program and each block file in
 * AtomicFile objects and commits them only after the examination and any folder extraction
 * succeed. On a fault or exception the uncommitted files are dropped by their destructors.
 * RunExtract wraps Extract so that a --blocks folder it creates is removed again when the command
 * fails.
 */
#include "ExamineCommands.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "Examine.h"
#include "Printable.h"
#include "FolderCommands.h"
#include "Report.h"

namespace sfxtool {

std::string BlockName(std::size_t index) {
  char name[48];
  // %03zu pads to at least three digits: index 7 gives block-007.bin, index 1234 gives
  // block-1234.bin; 48 bytes holds any size_t.
  std::snprintf(name, sizeof name, "block-%03zu.bin", index);
  return name;
}

namespace {

std::string ExaminationMessage(const Examination& e) {
  if (!e.fault) return {};
  // Only damaged faults get a prefix; an unusable fault's message stands alone.
  const std::string prefix = e.fault->exitCode == kExitDamaged ? "damaged: " : "";
  return e.shownPath + ": " + prefix + e.fault->message;
}

void ReportWarnings(const Examination& e, const Console& console) {
  for (const auto& w : e.warnings)
    console.err("sfxtool: warning: " + e.shownPath + ": " + w + "\n");
}

// An output that is the installer itself would be replaced by what is
// extracted from it.
void RefuseTheInstaller(ToolPlatform& p, const ExtractOptions& options, const std::string& output,
                        const std::string& what) {
  // Raised before the output's AtomicFile exists, so the refusal itself creates nothing.
  if (SameFile(p, output, options.installer))
    throw ToolError(kExitUnusable, what + " '" + PathToDisplay(output) + "' is the installer '" +
                                       PathToDisplay(options.installer) +
                                       "' itself; nothing was written");
}

// The installer examined with its program inflated, its warnings and any
// fault reported.
Examination ExamineWhole(ToolPlatform& p, const std::string& installer, const Console& console) {
  ExamineOptions eo;
  eo.inflateProgram = true;
  Examination e = Examine(p, installer, eo, console);
  ReportWarnings(e, console);
  if (e.fault) console.err("sfxtool: " + ExaminationMessage(e) + "\n");
  return e;
}

// extract --folder without -o: the installer verified, then its files.
int ExtractFolderOnly(ToolPlatform& p, const ExtractOptions& options, const Console& console) {
  const Examination e = ExamineWhole(p, options.installer, console);
  if (e.fault) return e.fault->exitCode;
  // The folder is taken from the already examined installer e, not read again from the path.
  const std::size_t files = ExtractFolder(p, e, *options.folder);
  console.out("wrote " + std::to_string(files) + " files to '" + PathToDisplay(*options.folder) +
              "'\n");
  return kExitSound;
}

int Extract(ToolPlatform& p, const ExtractOptions& options, const Console& console) {
  // Without -o no program or block file is staged; only the folder is written.
  if (options.output.empty()) return ExtractFolderOnly(p, options, console);
  RefuseTheInstaller(p, options, options.output, "the output");
  std::vector<std::unique_ptr<AtomicFile>> blockFiles;
  // The examination writes the inflated program into this file's handle, and it becomes the output
  // only at Commit.
  AtomicFile program(p, options.output);
  ExamineOptions eo;
  eo.inflateProgram = true;
  eo.programSink = &program.File();
  if (options.blocks) {
    eo.onBlock = [&](std::size_t index, const Bytes& data) {
      // Thrown from inside Examine before block kMaxBlockFiles is written, so every block file
      // staged so far stays uncommitted and is removed on unwinding.
      if (index >= kMaxBlockFiles)
        throw ToolError(kExitUnusable, "'" + PathToDisplay(options.installer) + "' has more than " +
                                           std::to_string(kMaxBlockFiles) +
                                           " setup-data blocks; --blocks writes at most " +
                                           std::to_string(kMaxBlockFiles) + " (" + BlockName(0) +
                                           " to " + BlockName(kMaxBlockFiles - 1) +
                                           "); nothing was written");
      std::string path = *options.blocks;
      // An empty --blocks value yields the bare block name, relative to the working folder.
      if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
      path += BlockName(index);
      // Each block path is checked against the installer too, since the --blocks folder may hold
      // it.
      RefuseTheInstaller(p, options, path, "the block file");
      auto file = std::make_unique<AtomicFile>(p, path);
      file->Write(data.data(), data.size());
      // Closed at once but kept alive in blockFiles, so it is either committed below or removed by
      // its destructor.
      file->Close();
      blockFiles.push_back(std::move(file));
    };
  }
  const Examination e = Examine(p, options.installer, eo, console);
  ReportWarnings(e, console);
  if (e.fault) {
    console.err("sfxtool: " + ExaminationMessage(e) + "\n");
    return e.fault->exitCode;  // the destructors remove every new file
  }
  // Folder extraction comes before any Commit, so if it throws, the program and block files are
  // discarded.
  if (options.folder) {
    const std::size_t files = ExtractFolder(p, e, *options.folder);
    console.out("wrote " + std::to_string(files) + " files to '" + PathToDisplay(*options.folder) +
                "'\n");
  }
  // Reached only when examination and folder extraction both succeeded.
  program.Commit();
  for (auto& f : blockFiles) f->Commit();
  console.out("wrote '" + PathToDisplay(options.output) +
              "': " + std::to_string(e.programInflated) + " bytes" +
              (options.blocks ? ", and " + std::to_string(blockFiles.size()) +
                                    " setup-data blocks to '" + PathToDisplay(*options.blocks) + "'"
                              : std::string()) +
              "\n");
  return kExitSound;
}

}  // namespace

int RunInfo(ToolPlatform& p, const InfoOptions& options, const Console& console) {
  ExamineOptions eo;
  const Examination e = Examine(p, options.installer, eo, console);
  // A negative length means the file itself could not be read, so only the fault is reported.
  if (e.fileLength < 0) {
    console.err("sfxtool: " + ExaminationMessage(e) + "\n");
    return e.fault->exitCode;
  }
  const FolderExamination folder = ExamineFolder(p, e, false);
  // The folder manifest joins the output only when the installer carries a folder and it examined
  // without a fault.
  if (folder.carries && !folder.fault)
    console.out(options.json ? WithFolderJson(InfoJson(e), folder.manifest)
                             : InfoText(e) + FolderInfoText(folder.manifest));
  else
    console.out(options.json ? InfoJson(e) : InfoText(e));
  // A folder fault's exit code is returned ahead of any examination fault.
  if (folder.fault) {
    console.err("sfxtool: " + e.path + ": " +
                (folder.fault->exitCode == kExitDamaged ? "damaged: " : "") +
                folder.fault->message + "\n");
    return folder.fault->exitCode;
  }
  if (!e.fault) return kExitSound;
  console.err("sfxtool: " + ExaminationMessage(e) + "\n");
  return e.fault->exitCode;
}

int RunVerify(ToolPlatform& p, const VerifyOptions& options, const Console& console) {
  // The folder is checked only after the whole installer, program included, examined without a
  // fault.
  const Examination e = ExamineWhole(p, options.installer, console);
  if (e.fault) return e.fault->exitCode;
  const FolderExamination folder = ExamineFolder(p, e, true);
  if (folder.fault) {
    console.err("sfxtool: " + e.shownPath + ": " +
                (folder.fault->exitCode == kExitDamaged ? "damaged: " : "") +
                folder.fault->message + "\n");
    return folder.fault->exitCode;
  }
  std::size_t files = 0;
  // Adds 1 for each entry of kind kFile and 0 for every other kind.
  for (const auto& entry : folder.manifest.entries) files += entry.kind == folder::EntryKind::kFile;
  console.out(e.shownPath + ": sound: setup program " + std::to_string(e.programInflated) +
              " bytes (Adler-32 " + Hex32(e.programAdler) + "), header block and " +
              std::to_string(e.furtherBlocks) + " further blocks" +
              (folder.carries ? "; folder of " + std::to_string(files) + " files, " +
                                    std::to_string(folder.manifest.dataSize) + " bytes"
                              : std::string()) +
              "\n");
  return kExitSound;
}

int RunExtract(ToolPlatform& p, const ExtractOptions& options, const Console& console) {
  bool madeFolder = false;
  if (options.blocks) {
    RefuseTheInstaller(p, options, *options.blocks, "the --blocks folder");
    std::error_code ec;
    // create_directories reports true only when it made the folder, so a folder that already
    // existed is never removed below.
    madeFolder = std::filesystem::create_directories(*options.blocks, ec);
    if (ec)
      throw ToolError(kExitUnusable, "cannot create the folder '" + PathToDisplay(*options.blocks) +
                                         "': " + ec.message());
  }
  // A folder made here goes again when nothing could be put in it.
  auto removeFolder = [&] {
    std::error_code ignored;
    // remove fails on a non-empty folder and the error is ignored, so a folder still holding files
    // stays.
    if (madeFolder) std::filesystem::remove(*options.blocks, ignored);
  };
  int code;
  try {
    code = Extract(p, options, console);
  } catch (...) {
    removeFolder();
    throw;
  }
  // A faulted examination returns a code instead of throwing, and it removes the folder just the
  // same.
  if (code != kExitSound) removeFolder();
  return code;
}

}  // namespace sfxtool
