#pragma once
// The host part used in agent names.
#include <string>
#include <string_view>

namespace nuvemo::backend {

// "unknown-host" when empty; else the part before the first "." (unless the dot leads),
// cut to at most 32 bytes.
std::string shortHost(std::string_view host);

}  // namespace nuvemo::backend
