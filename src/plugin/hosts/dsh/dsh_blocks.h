#pragma once
// The two managed blocks of the DeepSeek Harness integration: the MCP client entry in
// each profile's cordis.patch.yml and the credentials in the home's .env. Both are merged
// into files that may hold the user's own entries, which are kept byte for byte.
#include <array>
#include <string>
#include <string_view>

#include "base/error.h"
#include "plugin/types.h"

namespace nuvemo::plugin {

inline constexpr std::string_view kDshPatchStart = "# >>> nuvemo-memory managed by nuvcli";
inline constexpr std::string_view kDshPatchEnd = "# <<< nuvemo-memory managed by nuvcli";
inline constexpr std::string_view kDshEnvStart = "# >>> nuvemo-memory credentials managed by nuvcli";
inline constexpr std::string_view kDshEnvEnd = "# <<< nuvemo-memory credentials managed by nuvcli";
inline constexpr std::array<std::string_view, 3> dshEnvKeys{"NUVEMO_API_BASE", "NUVEMO_AGENT_ID", "NUVEMO_AGENT_TOKEN"};
inline constexpr std::string_view kDshEntryID = "memory-nuvemo";
inline constexpr std::string_view kDshNativeEntryID = "memory-nuvemo-native";

// NUVCLI_DSH_MEMORY_COMMAND when set, else npx (npx.cmd on Windows).
std::string dshMemoryCommand();
// The patch block, every line ended by a line feed; the credentials stay in the host's
// environment and are only referenced from it.
std::string dshPatchManagedBlock();
// The env block carrying the three credentials.
base::Result<std::string> dshEnvManagedBlock(const WriteParams& params);

// Whether a patch file holds a valid managed block; refuses texts it cannot safely edit.
base::Result<bool> inspectDshPatch(const std::string& path, std::string_view text);
// Whether an env file holds a valid managed block; refuses credentials set outside it.
base::Result<bool> inspectDshEnv(const std::string& path, std::string_view text);

// The new texts: the user's part first, an empty line, then the block.
base::Result<std::string> mergeDshPatch(const std::string& path, std::string_view text);
base::Result<std::string> mergeDshEnv(const std::string& path, std::string_view text, const WriteParams& params);
// The patch file left once the block is cut out (`rest`), still the top-level list the
// launcher demands: an empty patch keeps its comment lines and ends in "[]".
std::string dshPatchAfterRemoval(std::string_view rest);

}  // namespace nuvemo::plugin
