#include "support/build_paths.h"

namespace nuvemo::testing {
const char* sourceDir() { return BUILD_SOURCE_DIR; }
const char* binaryDir() { return BUILD_BINARY_DIR; }
const char* executablePath() { return BUILD_EXE; }
}  // namespace nuvemo::testing
