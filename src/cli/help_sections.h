#pragma once
// The help blocks that are not about one flag: which platform names a plugin command
// takes, what the program reads from the environment, and what its exit codes mean.
#include "cli/command.h"

namespace nuvemo::cli {

HelpSection platformsSection();
HelpSection environmentSection();
HelpSection exitCodesSection();

}  // namespace nuvemo::cli
