#pragma once
// URL parsing with the results and error texts of Go's net/url.Parse.
#include <string>
#include <string_view>

#include "base/error.h"

namespace nuvemo::core {

struct ParsedURL {
  std::string scheme;  // lower-cased
  std::string opaque;
  std::string userinfo;
  std::string host;  // still escaped; includes the port
  std::string path;  // unescaped
  std::string rawQuery;
  std::string fragment;  // unescaped
};

// Errors read `parse "<url>": <reason>` (the URL without its fragment unless the fragment
// itself is at fault).
base::Result<ParsedURL> parseURL(std::string_view rawURL);

}  // namespace nuvemo::core
