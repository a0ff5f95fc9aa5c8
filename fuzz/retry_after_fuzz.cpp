// The Retry-After parser on arbitrary header values: always within 0..300 seconds.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backend/envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view value(reinterpret_cast<const char*>(data), size);
  const auto now = nuvemo::backend::SystemClock::time_point(std::chrono::seconds(1767225600));
  int secs = nuvemo::backend::parseRetryAfter(value, now);
  if (secs < 0 || secs > 300) std::abort();
  nuvemo::backend::parseHTTPDate(value);
  return 0;
}
