#pragma once
// Paths of this build. They live in one source file, not in compile flags, so the compiler
// cache shares every other test object between build folders.
namespace nuvemo::testing {
const char* sourceDir();
const char* binaryDir();
const char* executablePath();
}  // namespace nuvemo::testing

#define NUVEMO_SOURCE_DIR (::nuvemo::testing::sourceDir())
#define NUVEMO_BINARY_DIR (::nuvemo::testing::binaryDir())
#define NUVEMO_EXE (::nuvemo::testing::executablePath())
