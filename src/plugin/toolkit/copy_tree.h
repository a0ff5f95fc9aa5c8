#pragma once
#include <string>

#include "base/error.h"

namespace nuvemo::plugin {

// Replaces dest with a copy of the plugin bundle at src: directories 0755, regular files
// 0644 written atomically each; ".git" folders and anything not a regular file skipped.
base::Status copyTreeAtomic(const std::string& src, const std::string& dest);

}  // namespace nuvemo::plugin
