#pragma once
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/command.h"
#include "codec/value.h"
#include "frame/deps.h"
#include "output/cli_error.h"
#include "plugin/types.h"

namespace nuvemo::cli {

// Adds `list`, `install` and `uninstall` to the plugin group.
void addPluginLeaves(Command& plugin);
void addUninstallCommand(Command& plugin);

// Helpers the plugin leaves share.
// The account scope the install marks are kept under.
std::string installMarksScope(const frame::Deps& deps);
// The platform arguments, trimmed; an empty one is refused with a hint naming `verb`.
base::Result<std::vector<plugin::Platform>> platformArgs(const Invocation& inv, const std::string& verb);
// The "conflict" error of a run where some platforms failed; `detail` holds the report's lists.
output::CLIError partialFailure(const std::string& verb, size_t failed, size_t total, codec::Value detail);
Flag boolFlag(std::string name, std::string usage);

}  // namespace nuvemo::cli
