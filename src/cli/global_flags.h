#pragma once
// The five persistent flags on the root command, and their parsed values into the flag
// record every handler reads.
#include "cli/command.h"

namespace nuvemo::cli {

// Clears the record and registers the five persistent flags on the root.
void RegisterGlobalFlags(Command& root);
// Copies the parsed values of the root's persistent flags into the record.
void storeGlobalFlags(const Command& root);

}  // namespace nuvemo::cli
