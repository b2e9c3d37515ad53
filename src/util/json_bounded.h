// nlohmann::json parsing for texts from outside: nesting bounded, duplicate object members
// refused on request, never an exception.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tavrin::json_text {

struct Limits {
  std::size_t max_depth = 32;
  bool refuse_duplicates = true;
};

Result<nlohmann::json, std::string> parse(std::string_view text, Limits limits = {});

}  // namespace tavrin::json_text
