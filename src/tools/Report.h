// The info command's report of an examination: text for a terminal, and
// one JSON object.
#pragma once

#include <string>

#include "Examine.h"

namespace sfxtool {

std::string InfoText(const Examination& e);
std::string InfoJson(const Examination& e);

}  // namespace sfxtool
