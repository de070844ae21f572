/*
 * Builds an installer from the pack options and writes it. PlanPack converts and checks the header
 * strings and adds up every fixed size and every input's size against the installer limit before
 * anything large is read. It then checks the identity, reads the inputs, compresses the setup
 * program, codes the header block, the further blocks and, with --folder, the folder's blocks, and
 * pads the result to a multiple of 8. RunPack writes that plan to a temporary file and examines
 * that file as the loader would. Only then does it commit the file over the output and report the
 * sizes.
 */
#include "Pack.h"

#include <cstring>
#include <functional>

#include "Cp1252.h"
#include "Examine.h"
#include "Failure.h"
#include "LoaderLocation.h"
#include "Printable.h"
#include "FolderCommands.h"
#include "PackFolder.h"
#include "authoring/Compress.h"
#include "authoring/Identity.h"
#include "core/Struct.h"
#include "core/Texts.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace sfxtool {

namespace {

using authoring::kMaxInstallerLength;

[[noreturn]] void Refuse(const std::string& message) { throw ToolError(kExitUnusable, message); }

std::string TooLong(std::int64_t length) {
  return "the installer would be " + std::to_string(length) +
         " bytes long; an installer holds at most 2147483647 bytes";
}

// Adds the bytes an input brings to the installer, refusing as soon as the
// sum passes the limit, before more inputs are read.
void Count(std::int64_t& sum, std::int64_t more) {
  sum += more;
  if (sum > kMaxInstallerLength) Refuse(TooLong(sum));
}

std::string LoaderPath(ToolPlatform& p, const PackOptions& o) {
  // An explicit --loader wins; otherwise the platform's default location is used.
  return o.loader ? *o.loader : DefaultLoaderPath(p);
}

std::string HeaderString(const PackOptions& o, int i) {
  const std::string& text = o.strings[i];
  // With --raw-strings the bytes go into the header unchanged, so no conversion can fail.
  if (o.rawStrings) return text;
  std::string bad;
  auto converted = Utf8ToCp1252(text, &bad);
  // The refusal names index 0 the title and counts the others from 1, so index 3 is reported as
  // string 4; `bad` holds the text that has no Windows-1252 form.
  if (!converted)
    Refuse((i == 0 ? std::string("the title") : "string " + std::to_string(i + 1)) + ": '" + bad +
           "' cannot be written in Windows-1252 (use --raw-strings to store bytes as given)");
  return *converted;
}

// A --version-info item as UTF-8: the Windows build's command line is in
// the ANSI code page.
std::string Utf8Item(const std::string& item) {
#ifdef _WIN32
  // Each conversion takes two calls: the first, given no buffer, returns the length needed, and
  // the second fills a buffer of that length; the wide form bridges the ANSI code page to UTF-8.
  const int n =
      ::MultiByteToWideChar(CP_ACP, 0, item.data(), static_cast<int>(item.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, item.data(), static_cast<int>(item.size()), wide.data(), n);
  const int m = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(m), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, out.data(), m, nullptr, nullptr);
  return out;
#else
  return item;
#endif
}

// The identity the options ask for, every part checked before anything big
// is read; the icon file is read last.
authoring::IdentityRequest IdentityOf(ToolPlatform& p, const PackOptions& o) {
  using authoring::IdentityOption;
  authoring::IdentityOptions options;
  options.executionLevel = o.executionLevel;
  for (const auto& item : o.versionInfo) options.versionInfo.push_back(Utf8Item(item));
  // Only a reader is stored here; the icon's bytes are read when CheckIdentityOptions runs it.
  if (o.icon) options.readIcon = [&] { return ReadInputFile(p, *o.icon, "icon"); };
  return authoring::CheckIdentityOptions(
      options, [&](IdentityOption which, const std::function<void()>& check) {
        // An execution level that the format refuses throws FormatError, which becomes a refusal
        // prefixed with the option's name; the version info and the icon go through OrUnusable
        // instead, labelled with the option and, for the icon, its path.
        if (which == IdentityOption::ExecutionLevel) {
          try {
            check();
          } catch (const authoring::FormatError& e) {
            Refuse(std::string("--execution-level: ") + e.what());
          }
          return;
        }
        OrUnusable(p,
                   which == IdentityOption::VersionInfo ? std::string("--version-info")
                                                        : "--icon '" + PathToDisplay(*o.icon) + "'",
                   check);
      });
}

}  // namespace

authoring::CompressOptions CompressionOf(const PackOptions& o) {
  authoring::CompressOptions c;
  c.engine = o.zlib ? authoring::Engine::Zlib : authoring::kDefaultEngine;
  // With LZMA2 the level is its preset's; the header and manifest blocks
  // keep the engine's default.
  const std::optional<int> level = PacksLzma2(o) ? std::nullopt : o.level;
  // Example: with --zlib and no --level the level is 9. When PacksLzma2 holds, any --level is left
  // out here, because it belongs to the folder's LZMA2 preset, and 9 or kDefaultLevel applies.
  c.level = level.value_or(o.zlib ? 9 : authoring::kDefaultLevel);
  c.threads = o.threads;
  return c;
}

authoring::InstallerSpec PlanPack(ToolPlatform& p, const PackOptions& o, const Console& console) {
  authoring::InstallerSpec spec;
  std::array<std::string, 6> strings;
  for (int i = 0; i < 6; ++i) strings[i] = HeaderString(o, i);
  // strlen stops at the first zero byte, so the title is measured in bytes up to any embedded
  // zero; after conversion each Windows-1252 character is one byte.
  const std::size_t titleLength = std::strlen(strings[0].c_str());
  if (titleLength > core::kMaxInstallTitleLength)
    Refuse("the title has " + std::to_string(titleLength) + " characters; at most " +
           std::to_string(core::kMaxInstallTitleLength) + " keep the start-up question within " +
           std::to_string(core::kMaxFormatResult) + " characters");

  // With N further blocks there are N + 1 blocks, so `>=` refuses as soon as N + 1 exceeds
  // kMaxBlockFiles.
  if (o.blocks.size() >= kMaxBlockFiles)
    Refuse(std::to_string(o.blocks.size()) + " further blocks and the header block make " +
           std::to_string(o.blocks.size() + 1) + " setup-data blocks; sfxtool extracts at most " +
           std::to_string(kMaxBlockFiles));

  // Every fixed size first: the identifier, the table, the block headers.
  std::int64_t sum = 0;
  // One block header for the header block and one for each further block; folder blocks add theirs
  // later, as they are coded.
  Count(sum, static_cast<std::int64_t>(core::kSetupDataId.size()) + core::kPayloadTableSize +
                 core::kBlockHeaderSize * (1 + static_cast<std::int64_t>(o.blocks.size())));
  // Each of the six strings adds 4 bytes beside its text.
  for (const auto& s : strings) Count(sum, 4 + static_cast<std::int64_t>(s.size()));
  Count(sum, core::kHeaderFixedSize);

  // Then the inputs by their sizes, before any of them is read; the
  // program counts once compressed.
  const std::string loaderPath = LoaderPath(p, o);
  Count(sum, InputSize(p, loaderPath, "loader"));
  // With a folder, the program is the generic setup program, and the
  // folder's blocks follow the header block.
  std::optional<FolderInput> folderInput;
  // The folder is listed and its names and command are checked here; its files' contents are read
  // only when its blocks are coded.
  if (o.folder) folderInput = ListFolder(*o.folder, o.run.value_or(""));
  const std::string program = o.folder ? FolderProgramBeside(p, loaderPath) : o.program;
  // The icon's images and the version resource (at most 64 KiB) join the
  // loader.
  if (o.icon) Count(sum, InputSize(p, *o.icon, "icon") + (1 << 16));
  if (o.secondary) Count(sum, InputSize(p, *o.secondary, "secondary data"));
  for (const auto& b : o.blocks) {
    const std::int64_t size = InputSize(p, b.path, "setup-data block");
    // A block to be deflated adds nothing now, since its coded size is known only after
    // compression; the final total check covers it.
    Count(sum, b.deflate ? 0 : size);
  }
  // The program's compressed size is counted later; here only a raw size over the limit is
  // refused.
  if (InputSize(p, program, "setup program") > kMaxInstallerLength)
    Refuse("the setup program '" + PathToDisplay(program) +
           "' is larger than any installer can be");

  authoring::Bytes fixed;
  if (o.fixed) {
    fixed = ReadInputFile(p, *o.fixed, "fixed part");
    // A fixed part may be shorter than kHeaderFixedSize, but never longer.
    if (fixed.size() > static_cast<std::size_t>(core::kHeaderFixedSize))
      Refuse("the fixed part '" + PathToDisplay(*o.fixed) + "' is " + std::to_string(fixed.size()) +
             " bytes; the header's fixed part holds 62");
  }
  // --no-startup-prompt decides when it is given; otherwise the flag bit in the fixed part
  // decides, and a fixed part that is absent or too short to hold that byte gives false.
  const bool noStartupPrompt =
      o.noStartupPrompt ? *o.noStartupPrompt
                        : fixed.size() > static_cast<std::size_t>(core::kNoStartupPromptByte) &&
                              (fixed[core::kNoStartupPromptByte] & core::kNoStartupPromptBit);

  // The identity is checked before the loader and the other inputs are read, so a bad option is
  // refused without reading them.
  const authoring::IdentityRequest identity = IdentityOf(p, o);
  spec.loader = ReadInputFile(p, loaderPath, "loader");
  if (!identity.Empty()) {
    spec.loader = OrUnusable(
        p, "the loader '" + PathToDisplay(loaderPath) + "' cannot carry the installer's identity",
        [&] { return authoring::ApplyIdentity(spec.loader, identity); });
  }
  if (o.secondary) spec.secondary = ReadInputFile(p, *o.secondary, "secondary data");
  std::vector<authoring::Bytes> blockData;
  for (const auto& b : o.blocks) blockData.push_back(ReadInputFile(p, b.path, "setup-data block"));
  spec.program = ReadInputFile(p, program, "setup program");

  const authoring::CompressOptions deflate = CompressionOf(o);
  {
    // The braces limit the Progress object's life to the program's compression.
    Progress progress(console, "compressing '" + PathToDisplay(program) + "'");
    spec.programStream = authoring::Compress(
        spec.program, deflate,
        [&](std::uint64_t done, std::uint64_t total) { progress.Update(done, total); });
  }
  // The program counts here with its compressed size.
  Count(sum, static_cast<std::int64_t>(spec.programStream->size()));
  spec.blocks.push_back(authoring::CompressedBlock(
      authoring::EncodeHeaderRecord(strings, fixed, noStartupPrompt), !o.storeHeader, deflate));
  for (std::size_t i = 0; i < o.blocks.size(); ++i)
    spec.blocks.push_back(
        authoring::CompressedBlock(std::move(blockData[i]), o.blocks[i].deflate, deflate));
  if (folderInput) {
    FolderCoding coding;
    // LZMA2 when PacksLzma2 says so; otherwise the folder is deflated with the settings in
    // `deflate`.
    coding.codec = PacksLzma2(o) ? folder::Codec::kLzma2 : folder::Codec::kDeflate;
    coding.lzma2Level = o.level.value_or(kDefaultLzma2Level);
    coding.filter = o.filter;
    for (auto& b : FolderBlocks(*folderInput, deflate, coding, console)) {
      // Each folder block, the manifest block included, adds its block header and its coded
      // stream.
      Count(sum, core::kBlockHeaderSize + static_cast<std::int64_t>(b.stream->size()));
      spec.blocks.push_back(std::move(b));
    }
  }

  std::int64_t total = authoring::PlanInstaller(spec).TotalLength;
  // Zero bytes at the end of the secondary data, which the loader never
  // reads, bring the length to a multiple of 8.
  const std::int64_t pad = (8 - total % 8) % 8;
  // Example: a planned length of 1001 gives a pad of 7 and a total of 1008; a length of 1000 gives
  // (8 - 0) % 8 = 0.
  spec.secondary.resize(spec.secondary.size() + static_cast<std::size_t>(pad), 0);
  total += pad;
  // The final length includes the padding and every coded block, so deflated further blocks that
  // no earlier Count saw are checked here.
  if (total > kMaxInstallerLength) Refuse(TooLong(total));
  return spec;
}

int RunPack(ToolPlatform& p, const PackOptions& o, const Console& console) {
  // PlanPack does all checking and reading; nothing is written unless it succeeds.
  const authoring::InstallerSpec spec = PlanPack(p, o, console);
  const authoring::CompressOptions deflate = CompressionOf(o);
  // The bytes go to a temporary path; the output is replaced only at Commit.
  AtomicFile out(p, o.output);
  authoring::InstallerLayout layout;
  // WriteInstaller hands the bytes to the callback in order and fills `layout`; the report below
  // uses its TotalLength and ProgramPackedSize.
  authoring::WriteInstaller(
      spec, [&](const std::uint8_t* data, std::size_t size) { out.Write(data, size); }, &layout);
  // Closed first, so that Examine reads the complete file at TemporaryPath.
  out.Close();

  // The new file is read back through the loader's core before it takes the
  // target's place.
  ExamineOptions check;
  // The program stream is inflated as well, so a bad compressed program fails here.
  check.inflateProgram = true;
  const Examination e = Examine(p, out.TemporaryPath(), check, console);
  // A fault throws before Commit, so the output is not replaced.
  if (e.fault)
    throw ToolError(kExitUnusable, "the new installer fails its own check: " + e.fault->message);
  if (o.folder) {
    // With --folder the manifest and the data blocks are checked too; an installer that carries no
    // folder fails with "no manifest".
    const FolderExamination folder = ExamineFolder(p, e, true);
    if (folder.fault || !folder.carries)
      throw ToolError(kExitUnusable, "the new installer's folder fails its own check: " +
                                         (folder.fault ? folder.fault->message : "no manifest"));
  }
  // Warnings do not stop the write; they are printed with the output's name.
  for (const auto& w : e.warnings)
    console.err("sfxtool: warning: '" + PathToDisplay(o.output) + "': " + w + "\n");
  out.Commit();
  // spec.blocks always holds the header block first, so its size minus one counts the further
  // blocks, the folder's included.
  console.out("wrote '" + PathToDisplay(o.output) + "': " + std::to_string(layout.TotalLength) +
              " bytes; setup program " + std::to_string(spec.program.size()) +
              " bytes packed into " + std::to_string(layout.ProgramPackedSize) + " (" +
              (deflate.engine == authoring::Engine::Zlib ? "zlib" : "libdeflate") + ", level " +
              std::to_string(deflate.level) + "), header block and " +
              std::to_string(spec.blocks.size() - 1) + " further blocks" +
              (PacksLzma2(o) ? "; the folder's data in LZMA2, level " +
                                   std::to_string(o.level.value_or(kDefaultLzma2Level))
                             : std::string()) +
              "\n");
  return kExitSound;
}

}  // namespace sfxtool
