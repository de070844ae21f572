/*
 * Builds the info command's report from one Examination, either as lines of text or as one JSON
 * object. Both forms walk the same fields in the same order, and both leave out or null the parts
 * the examination did not reach. Regions derives each region's length from the gap to the next
 * offset, and AllRegions adds the signature areas of a signed file. The text form shows
 * e.shownPath and passes header strings through Cp1252ToDisplay. The JSON form converts e.path
 * from the host's text and the header strings from CP-1252 to UTF-8.
 */
#include "Report.h"

#include <functional>
#include <vector>

#include "Cp1252.h"
#include "Json.h"
#include "Printable.h"

namespace sfxtool {

namespace {

struct Region {
  const char* name;
  std::int64_t offset;
  std::int64_t length;
};

// Lengths come from the gaps between offsets: with SecondaryDataOffset 40000 and ProgramOffset
// 52000, the secondary data region is 12000 bytes long, and the setup data run up to the table,
// whose own size is fixed.
std::vector<Region> Regions(const Examination& e) {
  const auto& t = e.table;
  const std::int64_t tableOffset = e.TableOffset();
  return {
      {"loader image", 0, t.SecondaryDataOffset},
      {"secondary data", t.SecondaryDataOffset,
       static_cast<std::int64_t>(t.ProgramOffset) - t.SecondaryDataOffset},
      {"program stream", t.ProgramOffset, t.ProgramPackedSize},
      {"setup data", t.SetupDataOffset, tableOffset - t.SetupDataOffset},
      {"offset table", tableOffset, core::kPayloadTableSize},
  };
}

std::vector<Region> AllRegions(const Examination& e) {
  auto regions = Regions(e);
  // In a signed file the certificate table follows the payload; a gap between them is listed as
  // padding, and none is listed when the table starts right at the payload's end.
  if (e.isSigned) {
    if (e.certificateOffset > e.payloadEnd)
      regions.push_back({"signature padding", e.payloadEnd, e.certificateOffset - e.payloadEnd});
    regions.push_back({"certificate table", e.certificateOffset, e.certificateSize});
  }
  return regions;
}

// Only the first header string has a known role; the others are named by their 1-based position.
const char* const kStringNames[core::kHeaderStringCount] = {"title",    "string 2", "string 3",
                                                            "string 4", "string 5", "string 6"};

// Never truncates: a value wider than the column pushes the columns after it to the right.
std::string Pad(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

std::string BlockLine(const BlockInfo& b) {
  const auto& h = b.header;
  // A PackedSize equal to core::kStoredBlock marks a stored block; any other value is the deflated
  // size.
  std::string kind = h.PackedSize == core::kStoredBlock
                         ? "stored"
                         : "deflated, " + std::to_string(h.PackedSize) + " packed bytes";
  return kind + ", " + std::to_string(h.UnpackedSize) + " bytes of data, header Adler-32 " +
         Hex32(h.HeaderAdler) + ", data Adler-32 " + Hex32(h.DataAdler);
}

std::string IconLine(const authoring::IconSummary& i) {
  return std::to_string(i.width) + "x" + std::to_string(i.height) + " " +
         std::to_string(i.bitCount) + "-bit" + (i.png ? " PNG" : "") + " (" +
         std::to_string(i.size) + " bytes)";
}

void IdentityText(const authoring::Identity& id,
                  const std::function<void(const std::string&)>& line) {
  line("Resources            " + std::to_string(id.resourceCount) + " in the loader image");
  // The text tells a manifest that asks for no level apart from no manifest at all.
  line("  execution level    " + (id.executionLevel ? *id.executionLevel
                                  : id.manifest
                                      ? std::string("none (the manifest does not ask for one)")
                                      : std::string("none (no manifest)")));
  if (id.iconGroup.empty()) {
    line("  icon               none");
  } else {
    line("  icon               " + id.iconGroup + ", " + std::to_string(id.icons.size()) +
         (id.icons.size() == 1 ? " image" : " images"));
    for (const auto& i : id.icons) line("                       " + IconLine(i));
  }
  // Without version information there are no version or string lines to print, so the function
  // returns here.
  if (!id.version) {
    line("  version            none");
    return;
  }
  const auto& v = *id.version;
  line("  version            file " +
       (v.fileVersion ? authoring::VersionText(*v.fileVersion) : std::string("-")) + ", product " +
       (v.productVersion ? authoring::VersionText(*v.productVersion) : std::string("-")));
  // Four spaces plus 17 columns reach column 21, where every value above starts.
  for (const auto& [key, value] : v.strings) line("    " + Pad(key, 17) + "\"" + value + "\"");
}

// Mirrors IdentityText, but absence is a JSON null rather than a phrase, and an empty icon group
// is written as null.
void IdentityJson(const authoring::Identity& id, JsonWriter& j) {
  j.BeginObject();
  j.Key("count").Number(static_cast<std::int64_t>(id.resourceCount));
  j.Key("manifest").Bool(id.manifest);
  j.Key("execution_level");
  if (id.executionLevel)
    j.String(*id.executionLevel);
  else
    j.Null();
  j.Key("icon_group");
  if (id.iconGroup.empty())
    j.Null();
  else
    j.String(id.iconGroup);
  j.Key("icons").BeginArray();
  for (const auto& i : id.icons)
    j.BeginObject()
        .Key("width")
        .Number(i.width)
        .Key("height")
        .Number(i.height)
        .Key("bit_count")
        .Number(i.bitCount)
        .Key("png")
        .Bool(i.png)
        .Key("size")
        .Number(static_cast<std::int64_t>(i.size))
        .EndObject();
  j.EndArray();
  j.Key("version");
  if (!id.version) {
    j.Null();
  } else {
    const auto& v = *id.version;
    j.BeginObject();
    j.Key("file_version");
    if (v.fileVersion)
      j.String(authoring::VersionText(*v.fileVersion));
    else
      j.Null();
    j.Key("product_version");
    if (v.productVersion)
      j.String(authoring::VersionText(*v.productVersion));
    else
      j.Null();
    j.Key("strings").BeginObject();
    for (const auto& [key, value] : v.strings) j.Key(key).String(value);
    j.EndObject();
    j.EndObject();
  }
  j.EndObject();
}

}  // namespace

std::string InfoText(const Examination& e) {
  std::string out;
  // Every part of the report goes through this lambda, which is also handed to IdentityText so the
  // identity lines land in the same string.
  auto line = [&](const std::string& s) { out += s + "\n"; };
  line("File                 " + e.shownPath + " (" + std::to_string(e.fileLength) + " bytes" +
       (e.isSigned ? ", signed" : "") + ")");
  // Without a table there are no offsets to show, so the report stops after the file line.
  if (!e.tableRead) return out;
  const auto& t = e.table;
  line("Offset table         " + At(e.TableOffset()) + ", identifier " +
       (e.tableIdMatches ? "matches" : "does not match"));
  if (e.tableIdMatches) {
    // In a signed file the certificate follows the payload, so TotalLength is compared with the
    // payload's end; in an unsigned file it is compared with the file's length.
    const std::string end = e.isSigned ? "the payload's end" : "the file's length";
    line("  TotalLength        " + std::to_string(t.TotalLength) +
         (e.totalLengthMatches ? " (" + end + ")" : " (NOT " + end + ")"));
    line("  ProgramOffset      " + std::to_string(t.ProgramOffset));
    line("  ProgramPackedSize  " + std::to_string(t.ProgramPackedSize));
    line("  ProgramSize        " + std::to_string(t.ProgramSize));
    line("  ProgramAdler       " + Hex32(t.ProgramAdler));
    line("  SetupDataOffset    " + std::to_string(t.SetupDataOffset));
    line("  SecondaryDataOffset " + std::to_string(t.SecondaryDataOffset));
    line("Regions              offset       length");
    for (const auto& r : AllRegions(e))
      line("  " + Pad(r.name, 19) + Pad(std::to_string(r.offset), 13) + std::to_string(r.length));
  }
  // setupDataIdMatches is optional; when it is unset, this line is left out.
  if (e.setupDataIdMatches)
    line("SetupDataId          " + At(t.SetupDataOffset) + ", " +
         (*e.setupDataIdMatches ? "matches" : "does not match"));
  if (e.header) {
    const auto& h = *e.header;
    line("Header block         " + At(h.block.offset) + ": " + BlockLine(h.block));
    for (int i = 0; i < core::kHeaderStringCount; ++i)
      line("  " + Pad(kStringNames[i], 19) + "\"" + Cp1252ToDisplay(h.strings[i]) + "\"");
    line("  fixed part         " + std::to_string(h.fixedLength) + " bytes");
    // The two option bytes starting at kNoStartupPromptByte are shown in hex beside the
    // NoStartupPrompt flag.
    line("  options            " + HexBytes(h.fixed.data() + core::kNoStartupPromptByte, 2) +
         " (NoStartupPrompt " + (h.noStartupPrompt ? "set" : "clear") + ")");
  }
  if (e.chainComplete) line("Further blocks       " + std::to_string(e.furtherBlocks));
  if (e.programChecked)
    line("Setup program        " + std::to_string(e.programInflated) + " bytes, Adler-32 " +
         Hex32(e.programAdler) + ", as the table says");
  if (e.identity) IdentityText(*e.identity, line);
  for (const auto& w : e.warnings) line("Warning: " + w);
  // A damaged file's message is prefixed with "damaged: ", any other fault's message stands alone,
  // and no fault reads as sound.
  line(std::string("Verdict              ") + (!e.fault ? "sound"
                                               : e.fault->exitCode == kExitDamaged
                                                   ? "damaged: " + e.fault->message
                                                   : e.fault->message));
  return out;
}

std::string InfoJson(const Examination& e) {
  JsonWriter j;
  j.BeginObject();
  // JSON gets e.path converted to UTF-8, not the display form the text uses.
  j.Key("file").String(HostToUtf8(e.path));
  j.Key("length").Number(e.fileLength);
  j.Key("signed").Bool(e.isSigned);
  j.Key("table");
  if (!e.tableRead) {
    j.Null();
  } else {
    const auto& t = e.table;
    j.BeginObject();
    j.Key("offset").Number(e.TableOffset());
    j.Key("table_id_matches").Bool(e.tableIdMatches);
    j.Key("total_length").Number(t.TotalLength);
    j.Key("total_length_matches").Bool(e.totalLengthMatches);
    j.Key("program_offset").Number(t.ProgramOffset);
    j.Key("program_packed_size").Number(t.ProgramPackedSize);
    j.Key("program_size").Number(t.ProgramSize);
    j.Key("program_adler").Number(t.ProgramAdler);
    j.Key("setup_data_offset").Number(t.SetupDataOffset);
    j.Key("secondary_data_offset").Number(t.SecondaryDataOffset);
    j.EndObject();
  }
  j.Key("regions").BeginArray();
  // Regions are listed only once the identifier matches; otherwise the array stays empty, so the
  // key is still present.
  if (e.tableRead && e.tableIdMatches)
    for (const auto& r : AllRegions(e))
      j.BeginObject()
          .Key("name")
          .String(r.name)
          .Key("offset")
          .Number(r.offset)
          .Key("length")
          .Number(r.length)
          .EndObject();
  j.EndArray();
  j.Key("setup_data_id_matches");
  if (e.setupDataIdMatches)
    j.Bool(*e.setupDataIdMatches);
  else
    j.Null();
  j.Key("header");
  if (!e.header) {
    j.Null();
  } else {
    const auto& h = *e.header;
    const auto& b = h.block.header;
    j.BeginObject();
    j.Key("offset").Number(h.block.offset);
    j.Key("stored").Bool(b.PackedSize == core::kStoredBlock);
    j.Key("packed_size").Number(b.PackedSize);
    j.Key("unpacked_size").Number(b.UnpackedSize);
    j.Key("header_adler").Number(b.HeaderAdler);
    j.Key("data_adler").Number(b.DataAdler);
    j.Key("strings").BeginArray();
    for (const auto& s : h.strings) j.String(Cp1252ToUtf8(s));
    j.EndArray();
    j.Key("fixed_length").Number(h.fixedLength);
    // The fixed part is written whole as a hex string, and the two option bytes again as numbers.
    j.Key("fixed").String(HexBytes(h.fixed.data(), h.fixed.size()));
    j.Key("options").BeginArray();
    j.Number(h.fixed[core::kNoStartupPromptByte]).Number(h.fixed[core::kNoStartupPromptByte + 1]);
    j.EndArray();
    j.Key("no_startup_prompt").Bool(h.noStartupPrompt);
    j.EndObject();
  }
  j.Key("further_blocks");
  if (e.chainComplete)
    j.Number(static_cast<std::int64_t>(e.furtherBlocks));
  else
    j.Null();
  j.Key("resources");
  if (e.identity)
    IdentityJson(*e.identity, j);
  else
    j.Null();
  j.Key("warnings").BeginArray();
  for (const auto& w : e.warnings) j.String(w);
  j.EndArray();
  // sound and fault carry the same fact two ways: either true with a null fault, or false with the
  // fault's exit code and message.
  j.Key("sound").Bool(!e.fault);
  j.Key("fault");
  if (!e.fault)
    j.Null();
  else
    j.BeginObject()
        .Key("exit_code")
        .Number(e.fault->exitCode)
        .Key("message")
        .String(e.fault->message)
        .EndObject();
  j.EndObject();
  return j.Text();
}

}  // namespace sfxtool
