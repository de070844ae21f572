// Writes installers for the end-to-end layer, bent on request.
//
//   e2e_fixture_maker --loader STUB --out FILE [options]
//     --program EXE            the setup program (default: 4 KB of filler)
//     --title TEXT             InstallTitle (bytes as given)
//     --ask                    clear NoStartupPrompt (default: set)
//     --secondary N            N bytes of secondary data (default 64)
//     --append N               N bytes behind the table
//     --total-length V         TotalLength written in the table
//     --setup-data-offset V    SetupDataOffset written in the table
//     --table-id-byte I:X      TableId byte I (0..11) set to X (hex)
// V is a number, or "end", "end+K", "end-K" counting from the sound file's
// length (table included, appended bytes not). Prints the table as written,
// one "field=value" a line.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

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

std::int32_t Value(const std::string& text, long long end) {
  long long v;
  if (text.rfind("end", 0) == 0)
    v = end + (text.size() > 3 ? Number(text.substr(3)) : 0);
  else
    v = Number(text);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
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
  std::string totalLength, setupDataOffset;
  bool ask = false;
  long long secondary = 64, append = 0;
  std::vector<std::pair<int, int>> idBytes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--loader") loader = next();
    else if (arg == "--out") out = next();
    else if (arg == "--program") program = next();
    else if (arg == "--title") title = next();
    else if (arg == "--ask") ask = true;
    else if (arg == "--secondary") secondary = Number(next());
    else if (arg == "--append") append = Number(next());
    else if (arg == "--total-length") totalLength = next();
    else if (arg == "--setup-data-offset") setupDataOffset = next();
    else if (arg == "--table-id-byte") {
      const std::string v = next();
      const auto colon = v.find(':');
      if (colon == std::string::npos) throw std::runtime_error("--table-id-byte I:X");
      const int index = static_cast<int>(Number(v.substr(0, colon)));
      if (index < 0 || index > 11) throw std::runtime_error("TableId byte index 0..11");
      idBytes.emplace_back(index, static_cast<int>(std::stol(v.substr(colon + 1), nullptr, 16)));
    } else {
      throw std::runtime_error("unknown option " + arg);
    }
  }
  if (loader.empty() || out.empty()) throw std::runtime_error("--loader and --out are needed");
  if (secondary < 0 || append < 0) throw std::runtime_error("sizes must not be negative");

  authoring::InstallerSpec spec;
  spec.loader = ReadFile(loader);
  spec.secondary = Bytes(static_cast<std::size_t>(secondary), 0x5A);
  spec.program = program.empty() ? Filler(4096) : ReadFile(program);
  spec.programStream = authoring::ZlibCompress(spec.program);
  spec.blocks.push_back(authoring::PackedBlock(
      authoring::EncodeHeaderRecord({title, "Editeur", "1.0", "", "", ""}, {}, !ask), true, 9));
  // Setup data the loader never reads, as a real installer has.
  spec.blocks.push_back(authoring::PackedBlock(Bytes(300, 0x42), true, 9));
  spec.trailing = Bytes(static_cast<std::size_t>(append), 0xEE);

  const authoring::InstallerLayout plan = authoring::PlanInstaller(spec);
  const long long end = plan.totalLength;
  if (!totalLength.empty()) spec.totalLength = Value(totalLength, end);
  if (!setupDataOffset.empty()) spec.setupDataOffset = Value(setupDataOffset, end);
  if (!idBytes.empty()) {
    std::array<std::uint8_t, 12> id = {0x72, 0x44, 0x6C, 0x50, 0x74, 0x53,
                                       0x30, 0x32, 0x87, 0x65, 0x56, 0x78};
    for (auto [index, value] : idBytes) id[index] = static_cast<std::uint8_t>(value);
    spec.tableId = id;
  }

  authoring::InstallerLayout layout;
  const Bytes bytes = authoring::BuildInstaller(spec, &layout);
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!file.flush()) throw std::runtime_error("cannot write " + out);

  std::printf("TotalLength=%d\n", spec.totalLength.value_or(static_cast<std::int32_t>(layout.totalLength)));
  std::printf("ProgramOffset=%lld\n", static_cast<long long>(layout.programOffset));
  std::printf("ProgramSize=%zu\n", spec.program.size());
  std::printf("SetupDataOffset=%d\n",
              spec.setupDataOffset.value_or(static_cast<std::int32_t>(layout.setupDataOffset)));
  std::printf("SecondaryDataOffset=%lld\n", static_cast<long long>(layout.secondaryOffset));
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
