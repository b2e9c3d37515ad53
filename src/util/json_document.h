// A whole JSON text as an nlohmann::json value, read by the one pull reader: nesting bounded,
// a repeated member refused or kept last as the caller says, never an exception.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/json_reader.h"
#include "util/result.h"

namespace tavrin::json {

struct DocumentRules {
  std::size_t max_depth;  // objects and arrays open at once
  Repeated repeated;      // RefuseKnown acts as Refuse: a document lists every member
};

// A leading byte order mark is skipped. The error is the reader's text.
Result<nlohmann::json, std::string> parse_document(std::string_view text, DocumentRules rules);

}  // namespace tavrin::json
