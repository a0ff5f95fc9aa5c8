// The duration parser on arbitrary text; what it accepts formats and parses back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/duration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto d = nuvemo::base::parseDuration(text);
  if (!d) return 0;
  auto again = nuvemo::base::parseDuration(nuvemo::base::formatDuration(*d));
  if (!again || *again != *d) std::abort();
  return 0;
}
