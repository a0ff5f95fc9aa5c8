#pragma once
// The env file that carries a host's Nuvemo credentials: four comment lines and the
// three variables, raw values, one line feed each.
#include <string>

#include "base/error.h"
#include "plugin/types.h"

namespace nuvemo::plugin {

// The three variable lines alone; values holding CR, LF or NUL, which would forge extra
// lines, are refused.
base::Result<std::string> envVariableLines(const WriteParams& params);
// The comment header and the three lines; refuses the same values.
base::Result<std::string> buildEnvFileBody(const Platform& platform, const WriteParams& params);
// ~/.claude/nuvemo.env
base::Result<std::string> envFilePath();

}  // namespace nuvemo::plugin
