#pragma once
// Durations written the Go way: "90s", "2m", "1m30s", "1.5h", "300ms", "0".
#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace nuvemo::base {

using Duration = std::chrono::nanoseconds;

// Errors read like Go's: time: invalid duration "abc", time: missing unit in duration "30".
Result<Duration> parseDuration(std::string_view s);
// Go's Duration.String(): "1m30s", "500ms", "0s".
std::string formatDuration(Duration d);

}  // namespace nuvemo::base
