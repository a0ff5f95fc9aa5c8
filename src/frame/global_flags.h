#pragma once
// The values of the five persistent flags: one process-wide record that the command line
// fills and every handler reads.
#include <string>

#include "base/duration.h"

namespace nuvemo::frame {

struct GlobalFlags {
  std::string Format;
  bool NoPrompt = false;
  int Verbose = 0;
  std::string ConfigPath;
  base::Duration Timeout{0};
};

// Replaces the record, under its write lock.
void SetGlobalFlags(const GlobalFlags& flags);
GlobalFlags Snapshot();

}  // namespace nuvemo::frame
