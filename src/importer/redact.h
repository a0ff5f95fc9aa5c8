#pragma once
// Secret redaction for imported texts and server error bodies.
#include <string>
#include <string_view>

namespace nuvemo::importer {

// Applies the secret patterns in order, each match becoming "[redacted]".
std::string Redact(std::string_view text);
// The same, changing `text` in place: a text without secrets is returned as it came.
std::string Redact(std::string&& text);

}  // namespace nuvemo::importer
