#pragma once
// The API base URL and the request URLs built under it.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace nuvemo::backend {

using QueryValues = std::map<std::string, std::vector<std::string>>;

// Trailing slashes removed; a bare origin gets "/api/v1"; a text that is no URL with a
// scheme gets "/api/v1" appended as it is.
std::string normalizeBaseURL(std::string_view in);

// base + path with a cleaned path; given query values replace same-named keys of the
// base query and the merged set is encoded with keys sorted.
base::Result<std::string> joinURL(std::string_view base, std::string_view path, const QueryValues& query);

// The host (with port) of a URL, or empty.
std::string urlHost(std::string_view url);

// Slash-separated path cleaning: "." and ".." resolved, duplicate slashes removed.
std::string cleanPath(std::string_view p);

}  // namespace nuvemo::backend
