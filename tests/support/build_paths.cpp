/*
 * Returns paths that the build supplies as macros; BUILD_SOURCE_DIR must expand to a string
 * literal, because fakesDir appends its suffix by literal concatenation.
 */
#include "support/build_paths.h"

namespace nuvemo::testing {
const char* sourceDir() { return BUILD_SOURCE_DIR; }
const char* binaryDir() { return BUILD_BINARY_DIR; }
const char* executablePath() { return BUILD_EXE; }
const char* devBackendPath() { return BUILD_DEV_BACKEND; }
const char* fakesDir() { return BUILD_SOURCE_DIR "/tests/fakes"; }
const char* marksWriterPath() { return BUILD_CORE_MARKS_WRITER; }
const char* credentialWriterPath() { return BUILD_CREDENTIAL_WRITER; }
}  // namespace nuvemo::testing
