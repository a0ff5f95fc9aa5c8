#pragma once
// Finds and checks the private runtime executable the desktop application ships, so that
// hosts can start the memory server and hooks without Node.js.
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace nuvemo::plugin::privateruntime {

// ~/.nuvemo/bin/nuvemo-runtime, or "" when the home directory is unknown.
std::string DefaultPath();

struct Resolved {
  std::string path;
  bool found = false;
};
// NUVEMO_RUNTIME_CMD (trimmed) or DefaultPath; a bare name is looked up on PATH; found
// only when it is an existing non-directory with an execute bit.
Resolved Resolve();

// Runs "<executable> doctor" for at most 10 s, output captured together.
base::Status Probe(const base::Context& ctx, const std::string& executable);

}  // namespace nuvemo::plugin::privateruntime
