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

// The plan of a host whose configuration is the env file alone: the file's time and size
// when it exists (WillReplace), else WillCreate; the preview gains the agent placeholders.
WritePlan envFilePlan(const Platform& platform, const std::string& envPath, codec::Value preview);
// "verify" fails unless the env file carries a Nuvemo agent token.
base::Status verifyEnvFileToken(const std::string& envPath);

}  // namespace nuvemo::plugin
