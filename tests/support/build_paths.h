#pragma once
// Paths of this build. They live in one source file, not in compile flags, so the compiler
// cache shares every other test object between build folders.
namespace nuvemo::testing {
const char* sourceDir();
const char* binaryDir();
const char* executablePath();
const char* devBackendPath();
// tests/fakes: small stand-ins for the host tools, run as real child processes.
const char* fakesDir();
// Separate writer processes for the cross-process locking tests.
const char* marksWriterPath();
const char* credentialWriterPath();
}  // namespace nuvemo::testing

#define NUVEMO_SOURCE_DIR (::nuvemo::testing::sourceDir())
#define NUVEMO_BINARY_DIR (::nuvemo::testing::binaryDir())
#define NUVEMO_EXE (::nuvemo::testing::executablePath())
#define NUVEMO_DEV_BACKEND (::nuvemo::testing::devBackendPath())
#define NUVEMO_FAKES_DIR (::nuvemo::testing::fakesDir())
