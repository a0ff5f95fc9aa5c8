#pragma once
// Finding executables and the user's home, as Go's exec.LookPath and the user database do.
#include <string>
#include <string_view>

#include "base/error.h"

namespace nuvemo::sys {

// A name holding "/" is checked as it is; any other is searched in $PATH. A match through
// a relative element (or an empty one, meaning the working directory) is refused, as Go's
// ErrDot. Errors read `exec: "name": <reason>`; a name not found unwraps to kExecNotFound.
base::Result<std::string> lookPath(std::string_view name);
// The same search in an explicit PATH value.
base::Result<std::string> lookPathIn(std::string_view name, std::string_view pathValue);

// $HOME when set and not empty, else the password database entry of this user.
base::Result<std::string> homeDir();

}  // namespace nuvemo::sys
