#pragma once
#include <string>
#include <string_view>

#include "base/error.h"

namespace nuvemo::plugin::agenttoken {

struct CodexToken {
  bool hasEntry = false;  // [mcp_servers.nuvemo] exists
  std::string token;      // env.NUVEMO_AGENT_TOKEN, untrimmed; "" when absent
};

// Parses Codex's config.toml; fails with the parser's message or on a wrong value type.
base::Result<CodexToken> codexTokenFromTOML(std::string_view text);

}  // namespace nuvemo::plugin::agenttoken
