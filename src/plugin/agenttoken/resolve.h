#pragma once
// Reads a host's per-agent token back from where its integration wrote it. Never writes.
#include <string>

#include "base/error.h"

namespace nuvemo::plugin::agenttoken {

// Whether Resolve applies to the platform.
bool Supported(const std::string& platform);
// The trimmed, non-empty token, or an error naming the file and what was missing.
base::Result<std::string> Resolve(const std::string& platform);

// The first NUVEMO_AGENT_TOKEN=... line of an env file, quotes stripped from its ends.
base::Result<std::string> readTokenFromEnvFile(const std::string& path);

}  // namespace nuvemo::plugin::agenttoken
