#pragma once
// Durations written the way Go's time package reads and prints them.
#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace nuvemo::core {

// Go's time.ParseDuration ("1m30s", "250ms", "-2h", "0"); errors read as Go's, for
// example `time: missing unit in duration "30"`.
base::Result<std::chrono::nanoseconds> parseGoDuration(std::string_view text);

}  // namespace nuvemo::core
