// Writes the seed corpora of the fuzz targets, made with the installer
// writer: fuzz_seeds <dir> fills <dir>/loader, block, inflate, cmdline and
// resources.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "authoring/InstallerWriter.h"
#include "core/Struct.h"
#include "support/Fixtures.h"
#include "support/PeFixture.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;

class Corpus {
 public:
  Corpus(const fs::path& root, const char* name) : dir_(root / name) {
    fs::create_directories(dir_);
  }
  void Add(std::uint8_t control, const Bytes& body) {
    Bytes all{control};
    all.insert(all.end(), body.begin(), body.end());
    char name[32];
    std::snprintf(name, sizeof name, "seed-%03d", ++count_);
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size()));
  }
  void AddRaw(const Bytes& all) {
    char name[32];
    std::snprintf(name, sizeof name, "seed-%03d", ++count_);
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size()));
  }
  void Add(std::uint8_t control, const std::string& text) {
    Add(control, Bytes(text.begin(), text.end()));
  }

 private:
  fs::path dir_;
  int count_ = 0;
};

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

void Put32(Bytes& out, std::int32_t v) {
  std::uint8_t b[4];
  core::WriteLE32(b, static_cast<std::uint32_t>(v));
  out.insert(out.end(), b, b + 4);
}

// A sound installer kept small: every byte is one the fuzzer may change.
authoring::InstallerSpec Small(std::size_t programSize, bool noPrompt, bool storedHeader) {
  authoring::InstallerSpec spec = fixtures::SoundSpec(programSize, "Mon Produit 1.0", noPrompt);
  spec.loader = Text("MZ loader image");
  spec.secondary = Text("secondary");
  spec.blocks[0].deflate = !storedHeader;
  spec.blocks[1].data = Text("more setup data");
  return spec;
}

void LoaderSeeds(const fs::path& root) {
  Corpus c(root, "loader");
  for (std::uint8_t control : {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80})
    c.Add(control, authoring::BuildInstaller(Small(600, control == 0x00, false)));
  c.Add(0x00, authoring::BuildInstaller(Small(600, true, true)));
  c.Add(0x00, authoring::BuildInstaller(Small(600, false, true)));
  c.Add(0x00, authoring::BuildInstaller(Small(5000, true, false)));
  auto stored = Small(300, true, false);
  stored.programLevel = 0;
  c.Add(0x00, authoring::BuildInstaller(stored));
  auto empty = Small(0, true, false);
  c.Add(0x00, authoring::BuildInstaller(empty));
  auto untitled = Small(300, false, false);
  untitled.blocks[0].data = authoring::EncodeHeaderRecord({"", "", "", "", "", ""}, {}, false);
  c.Add(0x00, authoring::BuildInstaller(untitled));
  auto shortFixed = Small(300, true, false);
  shortFixed.blocks[0].data = authoring::EncodeEntryRecord({"T", "", "", "", "", ""}, Bytes(10, 0));
  c.Add(0x00, authoring::BuildInstaller(shortFixed));
  c.Add(0x00, Text("MZ not an installer"));
}

void BlockSeeds(const fs::path& root) {
  Corpus c(root, "block");
  const Bytes header = authoring::EncodeHeaderRecord(
      {"Mon Produit 1.0", "Editeur", "1.0", "https://example.invalid/", "Notes", ""}, {}, true);
  for (bool deflate : {true, false}) {
    authoring::BlockSpec block;
    block.data = header;
    block.deflate = deflate;
    const Bytes encoded = authoring::EncodeBlock(block);
    for (std::uint8_t control : {0x00, 0x01, 0x02 | (3 << 2), 0x03 | (6 << 2) | (5 << 5),
                                 0x03 | (2 << 2) | (7 << 5)})
      c.Add(control, encoded);
  }
  authoring::BlockSpec empty;
  empty.deflate = false;
  c.Add(0x01, authoring::EncodeBlock(empty));
  authoring::BlockSpec zeros;
  zeros.data = Bytes(70000, 0);  // more than one output chunk from a few bytes
  c.Add(0x01, authoring::EncodeBlock(zeros));
  authoring::BlockSpec record;
  record.data = authoring::EncodeEntryRecord({"a", "bc"}, Text("fixed part"));
  c.Add(0x03 | (2 << 2) | (3 << 5), authoring::EncodeBlock(record));
}

void InflateSeeds(const fs::path& root) {
  Corpus c(root, "inflate");
  auto add = [&](std::uint8_t flags, std::int32_t source, std::int32_t sink, const Bytes& stream) {
    Bytes body;
    Put32(body, source);
    Put32(body, sink);
    body.insert(body.end(), stream.begin(), stream.end());
    c.Add(flags, body);
  };
  const Bytes program = fixtures::ProgramBytes(3000);
  const Bytes text = Text("Les fichiers d'installation, encore et encore et encore.");
  const Bytes zeros(140000, 0);  // three output chunks
  struct Sample {
    Bytes data;
    authoring::Strategy strategy;
  };
  const Sample samples[] = {{program, authoring::Strategy::Default},
                            {text, authoring::Strategy::Fixed},
                            {text, authoring::Strategy::HuffmanOnly},
                            {program, authoring::Strategy::Rle},
                            {zeros, authoring::Strategy::Default},
                            {Bytes(), authoring::Strategy::Default}};
  for (const auto& s : samples) {
    const Bytes stream = authoring::ZlibCompress(s.data, 9, s.strategy);
    const auto packed = static_cast<std::int32_t>(stream.size());
    const auto size = static_cast<std::int32_t>(s.data.size());
    for (std::uint8_t flags : {0, 1, 2, 3}) add(flags, packed, size, stream);
    add(3, packed, -1, stream);
    add(0, packed, size - 1, stream);
    add(1, packed - 1, size, stream);
    add(3 | 4 | (4 << 3), packed, -1, stream);
  }
  // A stream that asks for a preset dictionary.
  z_stream z{};
  deflateInit(&z, 9);
  const Bytef dict[] = "dictionary";
  deflateSetDictionary(&z, dict, sizeof dict - 1);
  Bytes out(256);
  z.next_in = const_cast<Bytef*>(text.data());
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  add(0, static_cast<std::int32_t>(out.size()), 100, out);
}

void CommandLineSeeds(const fs::path& root) {
  Corpus c(root, "cmdline");
  const char* lines[] = {
      "prog.exe /SP- x",
      "\"D:\\Program Files\\prog.exe\"  /SP-  ",
      "D:\\a\"b k\"d\\prog.exe x",
      "prog.exe \t x",
      "prog.exe\t/SP-",
      "\"prog.exe\"/SP-",
      "\"D:\\a b\\prog.exe /SP-",
      " prog.exe x",
      "p   ",
      "p   \"a b\" z",
      "p ab\"k d\"e f",
      "p a\"\"b \"a\"\" b\" \"\" x a \"\" b \"\"\"\"z \"\"\"q\" \"abc",
      "p /SP- \"/sp-\" /\"SP-\" \"\" /Sp- /SP-x -SP- x/SP-",
      "p \xE9t\xE9 \xFF",
      "D:\\Temp\\",
      "D:\\",
      "\\",
      "  D:\\x\\prog.exe  ",
      "C:\\Temp",
      "C:\\WINDOWS",
  };
  for (const char* l : lines) {
    c.Add(0x01, std::string(l));
    c.Add(0x03, std::string(l));
  }
  c.Add(0x00, "p " + std::string(5000, 'x'));
  c.Add(0x00, "p " + std::string(4096, 'y') + "\"zz\"w");
  c.Add(0x01, "C:\\" + std::string(300, 'd'));
}

// Images shaped as the stub is, before and after an identity, and icon files.
void ResourceSeeds(const fs::path& root) {
  Corpus c(root, "resources");
  for (const bool wide : {false, true}) {
    fixtures::PeImageOptions o;
    o.pe32Plus = wide;
    o.resources = fixtures::StubResources();
    const Bytes stub = fixtures::PeImage(o);
    c.AddRaw(stub);
    authoring::IdentityRequest r;
    r.executionLevel = "requireAdministrator";
    r.icon = authoring::ReadIcoFile(fixtures::IcoFile({{16, 4}, {32, 32}}));
    r.version.emplace();
    r.version->Add("ProductName=Mon Produit");
    r.version->Add("FileVersion=1.2.3.4");
    c.AddRaw(authoring::ApplyIdentity(stub, r));
  }
  fixtures::PeImageOptions bare;
  bare.resourceSection = false;
  c.AddRaw(fixtures::PeImage(bare));
  c.AddRaw(fixtures::IcoFile({{16, 4}, {32, 8}, {48, 32}}));
  c.AddRaw(fixtures::IcoFile({{256, 32, true}, {16, 1}}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <dir>\n");
    return 2;
  }
  const fs::path root = argv[1];
  LoaderSeeds(root);
  BlockSeeds(root);
  InflateSeeds(root);
  CommandLineSeeds(root);
  ResourceSeeds(root);
  return 0;
}
