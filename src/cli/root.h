#pragma once
#include <memory>
#include <string>

#include "cli/command.h"

namespace nuvemo::cli {

inline constexpr const char* kRootName = "nuvemo-desktop-helper";

// The whole command tree with the persistent flags registered.
std::unique_ptr<Command> NewDesktopHelperRoot();
// The five-line text --version prints.
std::string versionText(const std::string& name);

// The command groups; each adds its leaves as their handlers exist.
std::unique_ptr<Command> NewPluginGroup();
std::unique_ptr<Command> NewImportGroup();

}  // namespace nuvemo::cli
