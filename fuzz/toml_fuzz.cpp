// The TOML reader on arbitrary bytes; a document it accepts and the writer renders must
// read back to the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "codec/toml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = nuvemo::codec::parseTOML(text);
  if (!v) return 0;
  auto written = nuvemo::codec::writeTOML(*v);
  if (!written) return 0;  // what cannot be read back is refused, not written
  auto again = nuvemo::codec::parseTOML(*written);
  auto rewritten = again ? nuvemo::codec::writeTOML(*again) : written;
  if (!again || !rewritten || *rewritten != *written) std::abort();
  return 0;
}
