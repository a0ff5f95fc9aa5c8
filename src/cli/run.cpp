#include "cli/run.h"

namespace nuvemo::cli {

int run(int, char**) { return 0; }

}  // namespace nuvemo::cli
