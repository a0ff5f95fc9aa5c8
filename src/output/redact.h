#pragma once
#include <string>
#include <string_view>

namespace nuvemo::output {

// Masks account keys (nvk_…) and agent tokens (nvt_…) of 20 or more trailing characters
// to their first eight characters plus "_REDACTED".
std::string RedactLogBytes(std::string_view in);

}  // namespace nuvemo::output
