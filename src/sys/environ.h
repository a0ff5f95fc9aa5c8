#pragma once
// Environment lists for child processes, and the variables no child may inherit.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvemo::sys {

// Variables holding this program's secrets (the account key, an agent token); no child
// process ever sees them.
inline constexpr std::string_view kSecretEnvNames[] = {"NUVCLI_API_KEY", "NUVEMO_AGENT_TOKEN"};
bool isOurSecret(std::string_view entry);  // "NAME=value"

// This process's environment as "NAME=value" entries, without our secrets.
std::vector<std::string> currentEnviron();
// Sets or replaces NAME in an environment list.
void setEnv(std::vector<std::string>& env, std::string_view name, std::string_view value);
// The value of NAME in an environment list, if present.
std::optional<std::string> getEnv(const std::vector<std::string>& env, std::string_view name);

}  // namespace nuvemo::sys
