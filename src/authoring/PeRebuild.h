// Putting a rebuilt resource section back into a copy of a PE image.
#pragma once

#include <vector>

#include "PeResources.h"

namespace authoring {

// A copy of `image` whose resources are `resources`: the resource section is
// rebuilt as the image's last section (a relocation section behind it moves in
// front of it; one is added when the image has none), the section, image and
// initialized-data sizes and the data directory updated, the checksum
// recomputed. The image may not carry bytes past its last section (a
// signature, an overlay).
Bytes ReplaceResources(const Bytes& image, const std::vector<Resource>& resources);

}  // namespace authoring
