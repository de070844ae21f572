// Writes installers for the end-to-end layer, bent on request.
//
//   e2e_fixture_maker --loader STUB --out FILE [options]
//     --program EXE            the setup program (default: filler, not a program)
//     --filler N               size of that filler (default 4096)
//     --title TEXT             InstallTitle (bytes as given)
//     --ask                    clear NoStartupPrompt (default: set)
//     --secondary N            N bytes of secondary data (default 64)
//     --length-mod8 R          grow the secondary data by 0 to 7 bytes so that
//                              the file's length is R modulo 8
//     --append N               N bytes behind the table
//     --total-length V         TotalLength written in the table
//     --setup-data-offset V    SetupDataOffset written in the table
//     --table-id-byte I:X      TableId byte I (0..11) set to X (hex)
//     --program-size V         ProgramSize written in the table
//     --program-adler V        ProgramAdler written in the table
//     --program-packed-size V  ProgramPackedSize written in the table
//     --program-offset V       ProgramOffset written in the table
//     --program-stream-xor I:X byte I of the program stream (negative: from
//                              its end) xored with X (hex)
// V is a number, or a name with an optional "+K" or "-K": "end" (the sound
// file's length, table included, appended bytes not), "size" (the program's
// length), "adler" (its Adler-32), "packed" (its stream's length). Prints the
// table as written, one "field=value" a line, and the file's length.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "authoring/InstallerWriter.h"

namespace {

using authoring::Bytes;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

long long Number(const std::string& text) {
  std::size_t used = 0;
  const long long value = std::stoll(text, &used, 0);
  if (used != text.size()) throw std::runtime_error("not a number: " + text);
  return value;
}

struct Bases {
  long long end = 0, size = 0, adler = 0, packed = 0;
};

// A field value: a number, or a base named by its leading letters, moved by
// what follows ("end+1", "size-1").
std::int32_t Value(const std::string& text, const Bases& bases) {
  std::size_t letters = 0;
  while (letters < text.size() && text[letters] >= 'a' && text[letters] <= 'z') ++letters;
  long long v;
  if (letters == 0) {
    v = Number(text);
  } else {
    const std::string name = text.substr(0, letters);
    if (name == "end")
      v = bases.end;
    else if (name == "size")
      v = bases.size;
    else if (name == "adler")
      v = bases.adler;
    else if (name == "packed")
      v = bases.packed;
    else
      throw std::runtime_error("unknown base in " + text);
    if (letters < text.size()) v += Number(text.substr(letters));
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

// "I:X" with I a signed index and X a hex byte.
std::pair<long long, int> IndexAndByte(const std::string& text, const std::string& option) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) throw std::runtime_error(option + " I:X");
  return {Number(text.substr(0, colon)),
          static_cast<int>(std::stol(text.substr(colon + 1), nullptr, 16) & 0xFF)};
}

// Filler that compresses like code: a small alphabet with zero runs.
Bytes Filler(std::size_t size) {
  Bytes out(size);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    out[i] = (i % 64 < 8) ? 0 : static_cast<std::uint8_t>((state >> 16) & 0x1F);
  }
  return out;
}

int Run(int argc, char** argv) {
  std::string loader, out, program, title = "Produit d'essai 1.0";
  std::string totalLength, setupDataOffset, programSize, programAdler, programPackedSize,
      programOffset;
  bool ask = false;
  long long secondary = 64, append = 0, filler = 4096, lengthMod8 = -1;
  std::vector<std::pair<int, int>> idBytes;
  std::vector<std::pair<long long, int>> streamXors;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--loader")
      loader = next();
    else if (arg == "--out")
      out = next();
    else if (arg == "--program")
      program = next();
    else if (arg == "--title")
      title = next();
    else if (arg == "--ask")
      ask = true;
    else if (arg == "--secondary")
      secondary = Number(next());
    else if (arg == "--append")
      append = Number(next());
    else if (arg == "--total-length")
      totalLength = next();
    else if (arg == "--setup-data-offset")
      setupDataOffset = next();
    else if (arg == "--filler")
      filler = Number(next());
    else if (arg == "--length-mod8")
      lengthMod8 = Number(next());
    else if (arg == "--program-size")
      programSize = next();
    else if (arg == "--program-adler")
      programAdler = next();
    else if (arg == "--program-packed-size")
      programPackedSize = next();
    else if (arg == "--program-offset")
      programOffset = next();
    else if (arg == "--program-stream-xor")
      streamXors.push_back(IndexAndByte(next(), arg));
    else if (arg == "--table-id-byte") {
      const auto [index, value] = IndexAndByte(next(), arg);
      if (index < 0 || index > 11) throw std::runtime_error("TableId byte index 0..11");
      idBytes.emplace_back(static_cast<int>(index), value);
    } else {
      throw std::runtime_error("unknown option " + arg);
    }
  }
  if (loader.empty() || out.empty()) throw std::runtime_error("--loader and --out are needed");
  if (secondary < 0 || append < 0 || filler < 0)
    throw std::runtime_error("sizes must not be negative");
  if (lengthMod8 > 7) throw std::runtime_error("--length-mod8 0..7");

  authoring::InstallerSpec spec;
  spec.loader = ReadFile(loader);
  spec.secondary = Bytes(static_cast<std::size_t>(secondary), 0x5A);
  spec.program = program.empty() ? Filler(static_cast<std::size_t>(filler)) : ReadFile(program);
  const Bytes stream = authoring::ZlibCompress(spec.program);
  spec.programStream = stream;
  spec.blocks.push_back(authoring::PackedBlock(
      authoring::EncodeHeaderRecord({title, "Editeur", "1.0", "", "", ""}, {}, !ask), true, 9));
  // Setup data the loader never reads, as a real installer has.
  spec.blocks.push_back(authoring::PackedBlock(Bytes(300, 0x42), true, 9));
  spec.trailing = Bytes(static_cast<std::size_t>(append), 0xEE);

  authoring::InstallerLayout plan = authoring::PlanInstaller(spec);
  if (lengthMod8 >= 0) {
    const long long grow = ((lengthMod8 - plan.TotalLength) % 8 + 8) % 8;
    spec.secondary.resize(spec.secondary.size() + static_cast<std::size_t>(grow), 0x5A);
    plan = authoring::PlanInstaller(spec);
  }
  Bases bases;
  bases.end = plan.TotalLength;
  bases.size = plan.ProgramSize;
  bases.adler = plan.ProgramAdler;
  bases.packed = static_cast<long long>(stream.size());
  if (!totalLength.empty()) spec.table.TotalLength = Value(totalLength, bases);
  if (!setupDataOffset.empty()) spec.table.SetupDataOffset = Value(setupDataOffset, bases);
  if (!programSize.empty()) spec.table.ProgramSize = Value(programSize, bases);
  if (!programAdler.empty())
    spec.table.ProgramAdler = static_cast<std::uint32_t>(Value(programAdler, bases));
  if (!programPackedSize.empty()) spec.table.ProgramPackedSize = Value(programPackedSize, bases);
  if (!programOffset.empty()) spec.table.ProgramOffset = Value(programOffset, bases);
  for (auto [index, x] : streamXors) {
    const long long size = static_cast<long long>(stream.size());
    const long long at = index < 0 ? size + index : index;
    if (at < 0 || at >= size) throw std::runtime_error("program stream index out of range");
    spec.programStream->at(static_cast<std::size_t>(at)) ^= static_cast<std::uint8_t>(x);
  }
  if (!idBytes.empty()) {
    std::array<std::uint8_t, 12> id = {0x72, 0x44, 0x6C, 0x50, 0x74, 0x53,
                                       0x30, 0x32, 0x87, 0x65, 0x56, 0x78};
    for (auto [index, value] : idBytes) id[index] = static_cast<std::uint8_t>(value);
    spec.table.TableId = id;
  }

  authoring::InstallerLayout layout;
  const Bytes bytes = authoring::BuildInstaller(spec, &layout);
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  if (!file.flush()) throw std::runtime_error("cannot write " + out);

  auto orLaid = [](const std::optional<std::int32_t>& set, std::int64_t laid) {
    return static_cast<long long>(set ? *set : laid);
  };
  std::printf("TotalLength=%lld\n", orLaid(spec.table.TotalLength, layout.TotalLength));
  std::printf("ProgramOffset=%lld\n", orLaid(spec.table.ProgramOffset, layout.ProgramOffset));
  std::printf("ProgramPackedSize=%lld\n",
              orLaid(spec.table.ProgramPackedSize, layout.ProgramPackedSize));
  std::printf("ProgramSize=%lld\n", orLaid(spec.table.ProgramSize, layout.ProgramSize));
  std::printf("ProgramAdler=%u\n", spec.table.ProgramAdler.value_or(layout.ProgramAdler));
  std::printf("SetupDataOffset=%lld\n", orLaid(spec.table.SetupDataOffset, layout.SetupDataOffset));
  std::printf("SecondaryDataOffset=%lld\n",
              orLaid(spec.table.SecondaryDataOffset, layout.SecondaryDataOffset));
  std::printf("FileLength=%zu\n", bytes.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "e2e_fixture_maker: %s\n", e.what());
    return 2;
  }
}
