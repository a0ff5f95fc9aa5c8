#pragma once
// The transcript sources this program knows, where each keeps its sessions, and the
// host whose agent token an upload uses.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "importer/model.h"

namespace nuvemo::importer {

// The nine sources in the order they are listed everywhere.
const std::vector<PlatformID>& knownPlatforms();
bool IsKnownPlatform(std::string_view p);
base::Result<std::vector<PlatformID>> ParsePlatforms(const std::vector<std::string>& names);

std::vector<std::string> DefaultRoots(std::string_view platform);
std::map<PlatformID, std::string> agentHomeDirs();
PlatformID ownerForMarkdownPath(std::string_view path);
PlatformID AttributionPlatform(const Item& item);

// The user's home folder ($HOME), empty when unknown.
std::string userHomeDir();

}  // namespace nuvemo::importer
