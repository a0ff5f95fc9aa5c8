#pragma once
// The manual page and the bash completion script, both read off the command tree so they
// say what the help pages say.
#include <string>

#include "cli/command.h"

namespace nuvemo::cli {

// A section-1 manual page in roff: every visible command with its help and flags, the
// global flags, the platforms, the environment, the exit codes and the files.
std::string manPage(const Command& root, const std::string& version);

// A bash completion script for the tree: commands, flags, flag values and arguments.
std::string bashCompletion(const Command& root);

}  // namespace nuvemo::cli
