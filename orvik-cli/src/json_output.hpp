#pragma once
// The --json outputs: documents built with nlohmann's ordered JSON (members keep the order they
// were added in) and printed with two-space indentation.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvik::cli {

using Json = nlohmann::ordered_json;

// Text as a JSON string value: each byte that does not belong to valid UTF-8 becomes U+FFFD, so
// the document stays valid UTF-8 whatever a mouse or the system handed over.
Json json_text(std::string_view text);

// The document with a final line break.
std::string json_document(const Json& document);

}  // namespace orvik::cli
