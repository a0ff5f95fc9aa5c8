#pragma once
#include <string>

#include "base/duration.h"

namespace nuvemo::cli {
class Command;
}

namespace nuvemo::frame {

struct GlobalFlags {
  std::string Format;
  bool NoPrompt = false;
  int Verbose = 0;
  std::string ConfigPath;
  base::Duration Timeout{0};
};

// Clears the record and registers the five persistent flags on the root.
void RegisterGlobalFlags(cli::Command& root);
// Copies the parsed values of the root's persistent flags into the record.
void storeGlobalFlags(const cli::Command& root);
GlobalFlags Snapshot();

}  // namespace nuvemo::frame
