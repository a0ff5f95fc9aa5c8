#pragma once
#include <string>
#include <vector>

#include "base/context.h"
#include "cli/command.h"

namespace nuvemo::cli {

// The whole process: stamp, signal context, command tree, exit status.
int run(int argc, char** argv);

// Parses `args` against `root` and runs the command they name under a context derived
// from `ctx`, which ends when the command returns; the exit status.
int execute(Command& root, const std::vector<std::string>& args, const base::Context& ctx);

}  // namespace nuvemo::cli
