#pragma once

namespace nuvemo::cli {

// The whole process: stamp, signal context, command tree, exit status.
int run(int argc, char** argv);

}  // namespace nuvemo::cli
