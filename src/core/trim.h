#pragma once
// Go's strings.TrimSpace: ASCII and Unicode white space at both ends.
#include <string>
#include <string_view>

namespace nuvemo::core {

std::string trimGoSpace(std::string_view s);

}  // namespace nuvemo::core
