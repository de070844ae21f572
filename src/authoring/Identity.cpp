/*
 * Turns the identity options into an IdentityRequest, writes that request into a stub's resources,
 * and reads an identity back from resources. CheckIdentityOptions runs each check inside the
 * caller's frame, reading the icon file last. ApplyIdentity reads the stub's resources, edits the
 * manifest, MAINICON and version entries in that list, and then rebuilds the image with
 * ReplaceResources. ReadIdentity reports the first manifest and the first version resource found.
 * It also summarises each image named by the chosen icon group, and fails when a named image is
 * missing.
 */
#include "Identity.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_map>

#include "core/Struct.h"

namespace authoring {

using namespace pe;

using core::ReadLE16;

IdentityRequest CheckIdentityOptions(const IdentityOptions& o, const IdentityCheck& frame) {
  IdentityRequest r;
  if (o.executionLevel) {
    // Every level is compared, so levels always lists them all for the error message, even when
    // one of them matches.
    frame(IdentityOption::ExecutionLevel, [&] {
      std::string levels;
      for (const char* l : kExecutionLevels) {
        if (*o.executionLevel == l) r.executionLevel = l;
        levels += std::string(levels.empty() ? "" : ", ") + l;
      }
      if (!r.executionLevel)
        throw FormatError("'" + *o.executionLevel + "' is not one of " + levels);
    });
  }
  if (!o.versionInfo.empty()) {
    frame(IdentityOption::VersionInfo, [&] {
      r.version.emplace();
      for (const auto& item : o.versionInfo) r.version->Add(item);
      BuildVersionResource(*r.version);  // for its size
    });
  }
  // The file is read only once everything else has passed.
  if (o.readIcon) {
    // Read outside frame, so a failure to read the file itself is not passed through frame. Only
    // ReadIcoFile's verdict is.
    const Bytes file = o.readIcon();
    frame(IdentityOption::Icon, [&] { r.icon = ReadIcoFile(file); });
  }
  return r;
}

Bytes ApplyIdentity(const Bytes& stub, const IdentityRequest& request) {
  const PeHeaders headers = ReadPeHeaders(stub.data(), stub.size());
  std::vector<Resource> resources = ReadResources(stub, headers);
  auto isType = [](const Resource& r, std::uint16_t type) {
    return r.type == ResourceKey::Id(type);
  };

  if (request.executionLevel) {
    // Only the first manifest resource is rewritten.
    auto manifest = std::find_if(resources.begin(), resources.end(),
                                 [&](const Resource& r) { return isType(r, kRtManifest); });
    if (manifest == resources.end())
      throw FormatError("it has no manifest to carry the execution level");
    const std::string text = SetExecutionLevel(
        std::string(manifest->data.begin(), manifest->data.end()), *request.executionLevel);
    manifest->data.assign(text.begin(), text.end());
  }

  if (request.icon) {
    const ResourceKey mainIcon = ResourceKey::Name(kMainIcon);
    std::uint16_t language = kLangEnglishUs;
    // Collects the image numbers named by every MAINICON group. language ends as the last such
    // group's language, or kLangEnglishUs when there is none.
    std::set<std::uint16_t> old;
    for (const auto& r : resources) {
      if (!isType(r, kRtGroupIcon) || !(r.name == mainIcon)) continue;
      language = r.language;
      for (std::size_t at = kIconHeaderSize; at + kIconGroupEntrySize <= r.data.size();
           at += kIconGroupEntrySize)
        old.insert(ReadLE16(&r.data[at + kIconGroupEntryId]));
    }
    // Removes the old groups and the number-named icons they listed, including any that another
    // group may also list.
    std::erase_if(resources, [&](const Resource& r) {
      return (isType(r, kRtGroupIcon) && r.name == mainIcon) ||
             (isType(r, kRtIcon) && r.name.text.empty() && old.count(r.name.id));
    });
    std::set<std::uint16_t> used;
    for (const auto& r : resources)
      if (isType(r, kRtIcon) && r.name.text.empty()) used.insert(r.name.id);
    // This bound lets the numbering below find a free number for each image without passing
    // 0xFFFF.
    if (request.icon->size() + used.size() > 0xFFFF) throw FormatError("too many icon images");
    Bytes group;
    Add16(group, 0);
    Add16(group, kIconType);
    Add16(group, static_cast<std::uint32_t>(request.icon->size()));
    std::uint16_t id = 0;
    for (const auto& image : *request.icon) {
      // Numbers start at 1 and skip the ones still in use. With 1 and 2 taken, two images get 3
      // and 4.
      do ++id;
      while (used.count(id));
      // Masking stores a width or height of 256 as 0, the directory's way of writing 256.
      group.push_back(static_cast<std::uint8_t>(image.width & 0xFF));
      group.push_back(static_cast<std::uint8_t>(image.height & 0xFF));
      group.push_back(image.colorCount);
      group.push_back(0);
      Add16(group, image.planes);
      Add16(group, image.bitCount);
      Add32(group, static_cast<std::uint32_t>(image.data.size()));
      Add16(group, id);
      resources.push_back({ResourceKey::Id(kRtIcon), ResourceKey::Id(id), language, 0, image.data});
    }
    resources.push_back({ResourceKey::Id(kRtGroupIcon), mainIcon, language, 0, group});
  }

  if (request.version) {
    // Every version resource is dropped and one is written under kVersionId in kLangEnglishUs.
    std::erase_if(resources, [&](const Resource& r) { return isType(r, kRtVersion); });
    resources.push_back({ResourceKey::Id(kRtVersion), ResourceKey::Id(kVersionId), kLangEnglishUs,
                         0, BuildVersionResource(*request.version)});
  }
  return ReplaceResources(stub, resources);
}

Identity ReadIdentity(const std::vector<Resource>& resources) {
  Identity id;
  id.resourceCount = resources.size();
  auto isType = [](const Resource& r, std::uint16_t type) {
    return r.type == ResourceKey::Id(type);
  };
  for (const auto& r : resources) {
    // Only the first manifest and the first version resource count.
    if (isType(r, kRtManifest) && !id.manifest) {
      id.manifest = true;
      id.executionLevel = ExecutionLevelOf(std::string(r.data.begin(), r.data.end()));
    }
    if (isType(r, kRtVersion) && !id.version) id.version = ReadVersionResource(r.data);
  }
  const Resource* group = nullptr;
  // A MAINICON group replaces any earlier pick, and the continue keeps the first MAINICON.
  // Otherwise the first group is kept.
  for (const auto& r : resources)
    if (isType(r, kRtGroupIcon) && (!group || r.name == ResourceKey::Name(kMainIcon))) {
      if (group && group->name == ResourceKey::Name(kMainIcon)) continue;
      group = &r;
    }
  if (!group) return id;
  id.iconGroup = group->name.ToString();
  const Bytes& g = group->data;
  // The header must hold at least the type and the count before either is read.
  if (g.size() < kIconHeaderSize || ReadLE16(&g[kIconHeaderType]) != kIconType)
    throw FormatError("the icon group " + id.iconGroup + " is not an icon group");
  const std::uint32_t count = ReadLE16(&g[kIconHeaderCount]);
  if (kIconHeaderSize + std::uint64_t{count} * kIconGroupEntrySize > g.size())
    throw FormatError("the icon group " + id.iconGroup + " names " + std::to_string(count) +
                      " images but is " + std::to_string(g.size()) + " bytes long");
  // The icons by number, each the first of that number in tree order: a
  // group may name tens of thousands of them.
  std::unordered_map<std::uint16_t, const Resource*> iconByNumber;
  for (const auto& r : resources)
    if (isType(r, kRtIcon) && r.name.text.empty()) iconByNumber.try_emplace(r.name.id, &r);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* e = &g[kIconHeaderSize + i * kIconGroupEntrySize];
    const std::uint16_t number = ReadLE16(e + kIconGroupEntryId);
    const auto found = iconByNumber.find(number);
    const Resource* image = found == iconByNumber.end() ? nullptr : found->second;
    if (!image)
      throw FormatError("the icon group " + id.iconGroup + " names icon " + std::to_string(number) +
                        ", which is missing");
    IconSummary s;
    // As in the file directory, 0 stands for 256.
    s.width = e[0] ? e[0] : 256;
    s.height = e[1] ? e[1] : 256;
    s.bitCount = ReadLE16(e + kIconEntryBitCount);
    s.size = static_cast<std::uint32_t>(image->data.size());
    s.png = image->data.size() >= sizeof kPngSignature &&
            std::memcmp(image->data.data(), kPngSignature, sizeof kPngSignature) == 0;
    id.icons.push_back(s);
  }
  return id;
}

}  // namespace authoring
