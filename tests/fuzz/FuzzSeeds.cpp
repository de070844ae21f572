// Writes the seed corpora of the fuzz targets, made with the installer
// writer: fuzz_seeds <dir> fills <dir>/loader, faults, block, inflate,
// cmdline and resources.
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "authoring/InstallerWriter.h"
#include "core/SetupLdr.h"
#include "core/Struct.h"
#include "folder/AddressFilter.h"
#include "folder/FolderFormat.h"
#include "support/Fixtures.h"
#include "support/LoaderSeeds.h"
#include "support/PeFixture.h"
#include "support/FakePlatform.h"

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

void LoaderSeeds(const fs::path& root) {
  Corpus c(root, "loader");
  for (const auto& [control, installer] : fixtures::LoaderSeedInstallers())
    c.Add(control, installer);
  // A signed installer whose header block says it ends past the offset
  // table, under a sound checksum of its own header.
  const auto all = fixtures::LoaderSeedInstallers();
  Bytes file = all[all.size() - 2].second;
  const auto table =
      std::search(file.begin(), file.end(), core::kTableId.begin(), core::kTableId.end());
  const std::size_t at = core::ReadLE32(&*table + 32) + 8;
  core::WriteLE32(&file[at + 4], 0x7FFF0000);
  core::WriteLE32(&file[at], static_cast<std::uint32_t>(adler32(1, &file[at + 4], 12)));
  c.Add(0x00, file);
}

// Every call of a sound run fails in turn, with a few codes: a quiet
// installer, one that asks (with a message during the wait), and the quiet
// one where no one can answer and the process is elevated.
void FaultSeeds(const fs::path& root) {
  Corpus c(root, "faults");
  const auto installers = fixtures::LoaderSeedInstallers();
  const std::pair<std::uint8_t, const Bytes*> runs[] = {
      {0x00, &installers[0].second}, {0x04, &installers[1].second}, {0x42, &installers[0].second}};
  for (const auto& [control, installer] : runs) {
    fake::FakePlatform p;
    p.commandLine = "\"" + p.moduleFileName + "\"";
    p.files[p.moduleFileName] = *installer;
    if (control & 0x02) p.stationFlags = 0;
    if (control & 0x04) {
      p.waitResults = {1, 0};
      p.queue.push_back(platform::TMessage{0, 0x12, 0, 0, 0, 0, 0});
    }
    if (control & 0x40) p.elevated = true;
    core::LoaderMain(p);
    for (std::size_t k = 1; k <= p.calls.size(); ++k)
      for (std::uint8_t code : {0, 3, 6, 9}) {
        Bytes body = {
            static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8), code, 0, 0, 0};
        body.insert(body.end(), installer->begin(), installer->end());
        c.Add(control, body);
      }
  }
  // Short writes and reads, and a token whose user SID lies past its record.
  auto add = [&](std::uint8_t a, std::uint8_t b, std::uint8_t kind, std::uint8_t control = 0) {
    Bytes body = {a, b, kind, 0, 0, 0};
    body.insert(body.end(), installers[0].second.begin(), installers[0].second.end());
    c.Add(control, body);
  };
  for (std::uint8_t nth = 0; nth < 3; ++nth) add(nth, 1, 0x80);
  for (std::uint8_t nth = 0; nth < 5; ++nth) add(nth, 0, 0xC0);
  add(0xE8, 0x03, 0xA0);
  // The ANSI code page is UTF-8, with either refusal of the no-best-fit flag;
  // once with a temporary folder whose wide name no ANSI form holds.
  add(0, 0, 0x90);
  add(1, 0, 0x90);
  add(0, 1, 0x90);
  add(0, 2, 0x90);
  // Another program holds each path the loader uses in turn, for longer than
  // the loader waits (its first four uses; a "not found" for the clean-up's).
  for (std::uint8_t call = 0; call < 8; ++call)
    for (std::uint8_t nth = 0; nth < 4; ++nth) add(nth, 127, 0xC8 | call);
  for (std::uint8_t call = 0; call < 2; ++call) add(0x30, 127, 0xC8 | call);
  // Or it changes what is at the loader's paths once its folder is made.
  for (std::uint8_t swap = 0; swap < 4; ++swap)
    for (std::uint8_t control : {0x00, 0x40}) add(0, 0, 0x88 | swap, control);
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
    for (std::uint8_t control :
         {0x00, 0x01, 0x02 | (3 << 2), 0x03 | (6 << 2) | (5 << 5), 0x03 | (2 << 2) | (7 << 5)})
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
  const Sample samples[] = {
      {program, authoring::Strategy::Default},  {text, authoring::Strategy::Fixed},
      {text, authoring::Strategy::HuffmanOnly}, {program, authoring::Strategy::Rle},
      {zeros, authoring::Strategy::Default},    {Bytes(), authoring::Strategy::Default}};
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

  // Crafted shapes that once got through: the resource section's data in
  // front of the section table, resources that share one long name, an
  // icon file whose entries share one image.
  fixtures::PeImageOptions stubShape;
  stubShape.resources = fixtures::StubResources();
  Bytes overlap = fixtures::PeImage(stubShape);
  const auto h = authoring::ReadPeHeaders(overlap.data(), overlap.size());
  const std::size_t rsrc = h.sectionTable + 40;
  core::WriteLE32(&overlap[h.sectionTable + 16], 0);  // no code bytes: still in order
  core::WriteLE32(&overlap[rsrc + 20], 0x100);
  c.AddRaw(overlap);
  c.AddRaw(fixtures::PeImageWithResourceBytes(
      fixtures::SharedNameSection(1000, 256, h.sections[1].virtualAddress)));
  Bytes shared = fixtures::IcoFile({{32, 8}, {16, 4}, {16, 4}});
  for (std::size_t e = 1; e < 3; ++e)
    std::copy(shared.begin() + 6, shared.begin() + 6 + 16, shared.begin() + 6 + 16 * e);
  c.AddRaw(shared);
}

// A manifest alone (control 0), and a folder's blocks from the manifest
// on (control 1): nested names, an empty file, a file across two blocks.
void FolderSeeds(const fs::path& root) {
  Corpus c(root, "folder");
  folder::Manifest m;
  m.command = "setup.exe /q";
  const Bytes a(300, 'a'), b = fixtures::ProgramBytes(700, 4);
  folder::Entry dir{folder::EntryKind::kFolder, "sub", 0, 1};
  folder::Entry empty{folder::EntryKind::kFile, "sub/empty", 0, 1};
  folder::Entry fa{folder::EntryKind::kFile, "setup.exe", a.size(), authoring::Adler32(a)};
  folder::Entry fb{folder::EntryKind::kFile, "sub/\xC3\xA9t\xC3\xA9.bin", b.size(),
                   authoring::Adler32(b)};
  m.entries = {fa, dir, empty, fb};
  m.dataSize = a.size() + b.size();
  const Bytes manifest = folder::EncodeManifest(m);
  c.Add(0, manifest);
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  for (const bool deflate : {true, false}) {
    Bytes blocks = authoring::EncodeBlock(authoring::PackedBlock(manifest, deflate));
    const Bytes data = authoring::EncodeBlock(authoring::PackedBlock(all, deflate));
    blocks.insert(blocks.end(), data.begin(), data.end());
    c.Add(1, blocks);
  }
  // The same files in LZMA2 data blocks under each filter, and a manifest of
  // each kind alone; x86-64's with a file of calls and RIP-relative operands
  // as well, so that its conversions are reached.
  for (const folder::Filter filter :
       {folder::Filter::kNone, folder::Filter::kX86, folder::Filter::kX86_64}) {
    folder::Manifest coded = m;
    Bytes content = all;
    if (filter == folder::Filter::kX86_64) {
      Bytes code;
      for (int i = 0; i < 40; ++i) {
        const std::uint8_t n = static_cast<std::uint8_t>(i * 7);
        const Bytes piece = {0xE8, n,    0x01, 0x00, 0x00, 0x48, 0x8B, 0x05, n,    0xFE,
                             0xFF, 0xFF, 0x0F, 0x10, 0x05, n,    0x02, 0x00, 0x00, 0x90};
        code.insert(code.end(), piece.begin(), piece.end());
      }
      coded.entries.push_back(
          {folder::EntryKind::kFile, "tail.bin", code.size(), authoring::Adler32(code)});
      coded.dataSize += code.size();
      content.insert(content.end(), code.begin(), code.end());
    }
    coded.codec = folder::Codec::kLzma2;
    coded.filter = filter;
    coded.dictionary = folder::kMinDictionary;
    coded.blockSize = folder::kMinDataBlockSize;
    const Bytes codedManifest = folder::EncodeManifest(coded);
    c.Add(0, codedManifest);
    Bytes filtered = content;
    if (filter == folder::Filter::kX86_64)
      folder::AddressFilter(folder::AddressFilter::Direction::kEncode)
          .Run(filtered.data(), filtered.size(), true);
    lzma_options_lzma o;
    lzma_lzma_preset(&o, 1);
    o.dict_size = coded.dictionary;
    lzma_filter filters[3] = {
        {LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA2, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    Bytes stream(lzma_stream_buffer_bound(filtered.size()));
    std::size_t size = 0;
    if (lzma_raw_buffer_encode(filters + (filter == folder::Filter::kX86 ? 0 : 1), nullptr,
                               filtered.data(), filtered.size(), stream.data(), &size,
                               stream.size()) != LZMA_OK)
      std::abort();
    stream.resize(size);
    authoring::BlockSpec data;
    data.stream = stream;
    data.unpackedSize = static_cast<std::int32_t>(content.size());
    data.dataAdler = authoring::Adler32(content);
    Bytes blocks = authoring::EncodeBlock(authoring::PackedBlock(codedManifest, true));
    const Bytes encoded = authoring::EncodeBlock(data);
    blocks.insert(blocks.end(), encoded.begin(), encoded.end());
    c.Add(1, blocks);
  }
  // Whole runs (control 4): sound, a call failing, a byte damaged.
  for (const Bytes& head :
       {Bytes{0, 0, 0, 0, 0, 0}, Bytes{12, 0, 1, 0, 0, 0}, Bytes{0, 0, 0, 90, 0, 0x55}}) {
    Bytes run = head;
    run.insert(run.end(), b.begin(), b.end());
    c.Add(4, run);
  }
  // Hand-over lines (control 2), in UTF-16LE: quoted and not, with a tail.
  for (const char16_t* line :
       {u"\"C:\\T\\LDQ-1.tmp\\LDQ2.tmp\" /SL \"C:\\A B\\inst.exe\" 61802 37376 /S \"x y\"",
        u"C:\\T\\s.tmp /SL C:\\inst.exe -1 0 ", u"s /SL C:\\\u0416.exe 2147483647 -2147483648"}) {
    Bytes wide;
    for (const char16_t* q = line; *q; ++q) {
      wide.push_back(static_cast<std::uint8_t>(*q));
      wide.push_back(static_cast<std::uint8_t>(*q >> 8));
    }
    c.Add(2, wide);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <dir>\n");
    return 2;
  }
  const fs::path root = argv[1];
  LoaderSeeds(root);
  FaultSeeds(root);
  BlockSeeds(root);
  InflateSeeds(root);
  CommandLineSeeds(root);
  ResourceSeeds(root);
  FolderSeeds(root);
  return 0;
}
