#pragma once
#include <string>

#include "cli/command.h"

namespace nuvemo::cli {

// The help page of a command: description, usage, examples, subcommands and flags.
std::string helpText(const Command& cmd);

}  // namespace nuvemo::cli
