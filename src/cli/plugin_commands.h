#pragma once
#include "cli/command.h"

namespace nuvemo::cli {

// Adds `list` and `install` to the plugin group.
void addPluginLeaves(Command& plugin);

}  // namespace nuvemo::cli
