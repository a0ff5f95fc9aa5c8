#pragma once
// Per account scope and host, the time spans during which the integration was installed,
// so the importer leaves sessions the host's own integration already sent.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"

namespace nuvemo::core {

struct InstallInterval {
  std::string from;  // RFC 3339, UTC, whole seconds, "Z"
  std::string to;    // empty while still open
  bool operator==(const InstallInterval&) const = default;
};

using InstallIntervals = std::map<std::string, std::vector<InstallInterval>>;

// dataDir/plugin_install_marks.<scope>.json
std::string InstallMarksPath(const std::string& dataDir, const std::string& scope);

// Never fails: an empty scope, a missing or malformed file give an empty map. No lock.
InstallIntervals LoadInstallIntervals(const std::string& dataDir, const std::string& scope);

// Opens a span at `at` unless the platform's last span is still open.
base::Status RecordInstallMark(const std::string& dataDir, const std::string& scope, const std::string& platform,
                               std::chrono::system_clock::time_point at);
// RFC 3339 in UTC with whole seconds and "Z", as spans are written.
std::string FormatMarkTime(std::chrono::system_clock::time_point at);
// Closes the open span with `at` as given, or drops it when `at` is empty.
base::Status CloseInstallMark(const std::string& dataDir, const std::string& scope, const std::string& platform,
                              const std::string& at);

}  // namespace nuvemo::core
