// sfxtool pack --execution-level, --icon and --version-info: the identity
// written into the installer's copy of the loader, shown by info, checked by
// verify, and every refusal leaving no installer behind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "SfxToolHarness.h"
#include "core/Struct.h"
#include "support/Fixtures.h"
#include "support/PeFixture.h"

namespace {

using namespace sfxtest;

// One test's folder, together with the loader bytes written as SetupLdr.exe, kept for comparison,
// and the path of the installer pack writes.
struct Packed {
  TempDir dir;
  Bytes loader;
  std::string installer;
};

// A PE loader shaped like the stub and a small program, in a fresh folder.
void Prepare(Packed& p) {
  fixtures::PeImageOptions o;
  o.resources = fixtures::StubResources();
  p.loader = fixtures::PeImage(o);
  WriteBytes(p.dir / "SetupLdr.exe", p.loader);
  WriteBytes(p.dir / "setup.exe", fixtures::ProgramBytes(3000, 5));
  // app.ico holds three images; info later reads back the first as 256 wide and PNG and the third
  // as 4 bits per pixel.
  WriteBytes(p.dir / "app.ico", fixtures::IcoFile({{256, 32, true}, {48, 32}, {16, 4}}));
  p.installer = p.dir / "inst.exe";
}

// Whether the checksum field of the installer's image is that of the whole
// file, payload included.
bool HoldsItsFileChecksum(const Bytes& installer) {
  // PeChecksumField gives the offset of the image's 4-byte checksum, or nothing when the bytes are
  // no PE image; that case counts as not holding it.
  const auto field = authoring::PeChecksumField(installer.data(), installer.size());
  if (!field) return false;
  // The field is little-endian. The top byte is widened to uint32 before the shift by 24, because
  // a byte promoted to int with its top bit set would overflow int when shifted that far.
  const std::uint32_t written = static_cast<std::uint32_t>(
      installer[*field] | installer[*field + 1] << 8 | installer[*field + 2] << 16 |
      static_cast<std::uint32_t>(installer[*field + 3]) << 24);
  // The checksum is recomputed over the whole file, with the field's offset passed in, so payload
  // bytes after the image count too.
  return written == authoring::PeChecksum(installer, *field);
}

Result Pack(Packed& p, std::vector<std::string> extra) {
  // The setup program goes last, after any extra options, as pack's operand.
  std::vector<std::string> args = {"pack", "--loader", p.dir / "SetupLdr.exe", "-o", p.installer};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(p.dir / "setup.exe");
  return Tool(args);
}

// All three identity options at once, with --version-info given three times, once in the "="
// spelling. Info must report them in JSON and in text, and verify must accept the installer.
TEST(SfxToolIdentity, PackWritesItInfoShowsItVerifyAcceptsIt) {
  Packed p;
  Prepare(p);
  const Result r =
      Pack(p, {"--execution-level", "requireAdministrator", "--icon", p.dir / "app.ico",
               "--version-info", "ProductName=Mon Produit \xC3\xA9t\xC3\xA9", "--version-info",
               "FileVersion=1.2.3.4", "--version-info=CompanyName=Moi"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadBytes(p.dir / "SetupLdr.exe"), p.loader);  // the loader on disk never changes
  EXPECT_TRUE(HoldsItsFileChecksum(ReadBytes(p.installer)));

  const Result info = Tool({"info", "--json", p.installer});
  ASSERT_EQ(info.code, 0) << info.err;
  const auto j = nlohmann::json::parse(info.out)["resources"];
  EXPECT_EQ(j["execution_level"], "requireAdministrator");
  // Info names the icon group MAINICON and lists app.ico's three images in their order.
  EXPECT_EQ(j["icon_group"], "MAINICON");
  ASSERT_EQ(j["icons"].size(), 3u);
  EXPECT_EQ(j["icons"][0]["width"], 256);
  EXPECT_EQ(j["icons"][0]["png"], true);
  EXPECT_EQ(j["icons"][2]["bit_count"], 4);
  EXPECT_EQ(j["version"]["file_version"], "1.2.3.4");
  // Only FileVersion was given, so the product version reads 0.0.0.0.
  EXPECT_EQ(j["version"]["product_version"], "0.0.0.0");
  EXPECT_EQ(j["version"]["strings"],
            nlohmann::json({{"ProductName", "Mon Produit \xC3\xA9t\xC3\xA9"},
                            {"FileVersion", "1.2.3.4"},
                            {"CompanyName", "Moi"}}));

  const Result text = Tool({"info", p.installer});
  EXPECT_NE(text.out.find("  execution level    requireAdministrator\n"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("  icon               MAINICON, 3 images\n"), std::string::npos);
  EXPECT_NE(text.out.find("256x256 32-bit PNG ("), std::string::npos);
  EXPECT_NE(text.out.find("    ProductName      \"Mon Produit \xC3\xA9t\xC3\xA9\"\n"),
            std::string::npos);
  EXPECT_EQ(Tool({"verify", p.installer}).code, 0);

  // Without the options, the loader goes in as it is but for its checksum,
  // which covers the payload too.
  const Result plain = Pack(p, {});
  ASSERT_EQ(plain.code, 0) << plain.err;
  const Bytes installer = ReadBytes(p.installer);
  // The loader is compared in two parts, before the checksum field and after its 4 bytes, so only
  // the field itself may differ.
  const std::uint32_t field = *authoring::PeChecksumField(p.loader.data(), p.loader.size());
  EXPECT_TRUE(std::equal(p.loader.begin(), p.loader.begin() + field, installer.begin()));
  EXPECT_TRUE(
      std::equal(p.loader.begin() + field + 4, p.loader.end(), installer.begin() + field + 4));
  EXPECT_TRUE(HoldsItsFileChecksum(installer));
  // The stub's own resources show through unchanged: asInvoker, its two icon images and no version
  // resource.
  const auto stub = nlohmann::json::parse(Tool({"info", "--json", p.installer}).out)["resources"];
  EXPECT_EQ(stub["execution_level"], "asInvoker");
  EXPECT_EQ(stub["icons"].size(), 2u);
  EXPECT_TRUE(stub["version"].is_null());
}

// Each bad identity input must end pack with exit code 2 and a message naming the problem, with no
// inst.exe written.
TEST(SfxToolIdentity, RefusalsNameWhatIsWrongAndWriteNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    Bytes icon;  // written as bad.ico when not empty
    bool fakeLoader;
    const char* message;
  };
  // Bytes 2 and 3 of an icon file's header hold its type, 1 for icons and 2 for cursors, so this
  // turns a one-image icon file into a cursor file.
  Bytes cursor = fixtures::IcoFile({{32, 4}});
  cursor[2] = 2;
  // The six bytes of the second case are a header claiming one image with no directory entry after
  // it. "{dir}" in a message is filled in with the case's folder below. The last case asks for an
  // execution level from a loader that has no PE header.
  const Case cases[] = {
      {"a cursor for an icon",
       {"--icon", "bad.ico"},
       cursor,
       false,
       "--icon '{dir}/bad.ico': it is a cursor file, not an icon file"},
      {"an icon cut short",
       {"--icon", "bad.ico"},
       Bytes{0, 0, 1, 0, 1, 0},
       false,
       "--icon '{dir}/bad.ico': its directory of 1 images runs past its end"},
      {"a missing icon", {"--icon", "none.ico"}, {}, false, "none.ico"},
      {"an unknown key",
       {"--version-info", "Product=x"},
       {},
       false,
       "--version-info: unknown key 'Product'"},
      {"a malformed version",
       {"--version-info", "ProductVersion=v2"},
       {},
       false,
       "--version-info: ProductVersion 'v2' is not a version"},
      {"an unknown level",
       {"--execution-level", "admin"},
       {},
       false,
       "--execution-level: 'admin' is not one of asInvoker, highestAvailable, "
       "requireAdministrator"},
      {"a loader that is no PE image",
       {"--execution-level", "asInvoker"},
       {},
       true,
       "cannot carry the installer's identity: its PE header offset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Packed p;
    Prepare(p);
    if (c.fakeLoader) WriteBytes(p.dir / "SetupLdr.exe", FakeLoader());
    if (!c.icon.empty()) WriteBytes(p.dir / "bad.ico", c.icon);
    std::vector<std::string> options = c.options;
    // Option values ending in .ico are names relative to the case's folder and are made absolute
    // here.
    for (auto& o : options)
      if (o.ends_with(".ico")) o = p.dir / o;
    const Result r = Pack(p, options);
    EXPECT_EQ(r.code, 2);
    std::string message = c.message;
    // "{dir}" is 5 characters long, the span replace removes.
    if (const auto at = message.find("{dir}"); at != std::string::npos)
      message.replace(at, 5, p.dir.Path().string());
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(p.installer));
  }
}

// What a crafted loader image's resources and headers hold reaches the
// terminal and JSON made printable and valid UTF-8: terminal escapes, a
// byte that is no UTF-8, a C1 control, a right-to-left override; in the
// manifest's level, a version string, a section name in a message.
TEST(SfxToolIdentity, TheFilesTextIsShownPrintable) {
  // Builds a stub-shaped image whose manifest carries the given text where "asInvoker" stood; 9 is
  // the length of "asInvoker".
  auto withLevel = [](const std::string& level) {
    auto resources = fixtures::StubResources();
    std::string manifest = fixtures::kStubManifest;
    manifest.replace(manifest.find("asInvoker"), 9, level);
    for (auto& r : resources)
      if (r.type == authoring::ResourceKey::Id(authoring::pe::kRtManifest))
        r.data.assign(manifest.begin(), manifest.end());
    fixtures::PeImageOptions o;
    o.resources = resources;
    return fixtures::PeImage(o);
  };
  // The resource section renamed, and a resource directory larger than the
  // section, whose refusal quotes the name.
  auto withSectionName = [](const std::string& name) {
    fixtures::PeImageOptions o;
    o.resources = fixtures::StubResources();
    Bytes image = fixtures::PeImage(o);
    // Section names are 8 bytes, zero-padded, so searching for the padded ".rsrc" finds the
    // section header. The new name, 7 bytes in the case below, is copied over its start.
    const std::string rsrc(".rsrc\0\0\0", 8);
    const auto at = std::search(image.begin(), image.end(), rsrc.begin(), rsrc.end());
    std::copy(name.begin(), name.end(), at);
    // Offset 0x3C holds where the PE signature sits. 24 skips the signature and file header, and
    // 96 more reaches the data directories of a PE32 optional header. Entries are 8 bytes each, so
    // entry 2, the resource table, has its size at +4.
    const std::uint32_t dirs = core::ReadLE32(image.data() + 0x3C) + 24 + 96;
    core::WriteLE32(image.data() + dirs + 2 * 8 + 4, 0x7FFFFFF0u);
    return image;
  };
  // shown must appear in both text and JSON: controls, C1 controls, invalid UTF-8 and the override
  // appear as \xNN escapes, a backslash is doubled, and valid printable UTF-8 stays as it is.
  struct Case {
    const char* name;
    Bytes loader;
    std::vector<std::string> options;
    std::string shown;        // in the text and in the JSON alike
    const char* jsonPointer;  // where the JSON has it
  };
  const Case cases[] = {
      {"terminal escapes in the level",
       withLevel("\x1B[2J\x1B[1;32masInvoker\x1B]0;title\x07"),
       {},
       "\\x1B[2J\\x1B[1;32masInvoker\\x1B]0;title\\x07",
       "/resources/execution_level"},
      {"a byte that is no UTF-8 in the level",
       withLevel("as\xFFInvoker\xE2\x82"),
       {},
       "as\\xFFInvoker\\xE2\\x82",
       "/resources/execution_level"},
      {"a C1 control and an override in the level",
       withLevel("\xC2\x9B"
                 "31m\xE2\x80\xAEreka\\"),
       {},
       "\\xC2\\x9B31m\\xE2\\x80\\xAEreka\\\\",
       "/resources/execution_level"},
      {"controls in a version string",
       withLevel("asInvoker"),
       {"--version-info", "Comments=\xC3\xA9t\xC3\xA9\x1B]0;t\x07\r\n\\"},
       "\xC3\xA9t\xC3\xA9\\x1B]0;t\\x07\\x0D\\x0A\\\\",
       "/resources/version/strings/Comments"},
      {"escapes in a section name",
       withSectionName("\x1B[2J\xFF\xC2\x9B"),
       {},
       "section '\\x1B[2J\\xFF\\xC2\\x9B'",
       "/warnings/0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Packed p;
    Prepare(p);
    WriteBytes(p.dir / "SetupLdr.exe", c.loader);
    const Result pack = Pack(p, c.options);
    ASSERT_EQ(pack.code, 0) << pack.err;
    const Result text = Tool({"info", p.installer});
    const Result json = Tool({"info", "--json", p.installer});
    EXPECT_EQ(text.code, 0);
    // Every stream of every command must be valid UTF-8, checked by dumping it as a JSON string,
    // which throws on invalid UTF-8. None may hold the raw bytes the cases inject.
    for (const std::string& output : {pack.err, text.out, text.err, json.out, json.err}) {
      EXPECT_NO_THROW(nlohmann::json(output).dump()) << "not UTF-8: " << output;
      for (const char* raw : {"\x1B", "\x07", "\r", "\x7F", "\xC2\x9B", "\xE2\x80\xAE"})
        EXPECT_EQ(output.find(raw), std::string::npos) << output;
    }
    EXPECT_NE(text.out.find(c.shown), std::string::npos) << text.out;
    const auto j = nlohmann::json::parse(json.out);
    // The JSON pointer picks the case's field; for the section name, that is the first warning.
    const std::string inJson = j.at(nlohmann::json::json_pointer(c.jsonPointer));
    EXPECT_NE(inJson.find(c.shown), std::string::npos) << inJson;
  }
}

// Making the root claim more entries than its data holds must make verify report the resources as
// damaged with exit code 1; info also fails with 1.
TEST(SfxToolIdentity, VerifyCallsAnUnsoundResourceSectionDamaged) {
  Packed p;
  Prepare(p);
  ASSERT_EQ(Pack(p, {"--version-info", "ProductName=x"}).code, 0);
  Bytes installer = ReadBytes(p.installer);
  const auto h = authoring::ReadPeHeaders(installer.data(), installer.size());
  // resourceSection indexes the headers' section list, and rawPointer is where that section's data
  // starts in the file.
  const auto& rsrc = h.sections[static_cast<std::size_t>(h.resourceSection)];
  installer[rsrc.rawPointer + 14] = 0xFF;  // the root claims 255 more entries
  WriteBytes(p.installer, installer);
  const Result r = Tool({"verify", p.installer});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(
      r.err.find("damaged: the loader image's resources: the entries of a resource directory"),
      std::string::npos)
      << r.err;
  EXPECT_EQ(Tool({"info", p.installer}).code, 1);
}

}  // namespace
