// The JSON reader on arbitrary bytes; what it accepts must write and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "codec/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = nuvemo::codec::parseJSON(text);
  if (!v) return 0;
  std::string once = nuvemo::codec::writeJSON(*v, {.indent = 2});
  auto again = nuvemo::codec::parseJSON(once);
  if (!again || nuvemo::codec::writeJSON(*again, {.indent = 2}) != once) std::abort();
  return 0;
}
