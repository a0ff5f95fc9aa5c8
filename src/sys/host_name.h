#pragma once
#include <string>

namespace nuvemo::sys {

// This machine's host name, or "" when it cannot be read.
std::string hostName();

}  // namespace nuvemo::sys
