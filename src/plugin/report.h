#pragma once
// The records `plugin install`, `plugin uninstall` and `plugin list` print.
#include <optional>
#include <string>
#include <vector>

#include "codec/value.h"
#include "output/cli_error.h"
#include "plugin/types.h"

namespace nuvemo::plugin {

struct failedBody {
  output::ErrorType type;
  int code = 0;
  std::string message;
  std::string hint;
};

struct InstallEntry {
  Platform platform;
  std::string agentId;
  std::string sourceId;
  std::string tokenPrefix;
  std::string configPath;
  std::string backupPath;
  std::vector<std::string> warnings;
  std::vector<std::string> nextSteps;
};

struct SkipEntry {
  Platform platform;
  std::string reason;
};

struct FailedEntry {
  Platform platform;
  failedBody error;
};

struct InstallReport {
  std::vector<InstallEntry> installed;
  std::vector<SkipEntry> skipped;
  std::vector<FailedEntry> failed;
};

// One host the integration was taken out of.
struct RemovedEntry {
  Platform platform;
  std::string configPath;
  std::string backupPath;
  std::string disconnectedAgent;  // the cloud agent disconnected for it, if any
  std::vector<std::string> warnings;
  std::vector<std::string> nextSteps;
};

struct UninstallReport {
  std::vector<RemovedEntry> removed;  // on a dry run: what would be removed
  std::vector<SkipEntry> skipped;
  std::vector<FailedEntry> failed;
  bool dryRun = false;
};

// Local token states of a registered agent.
inline constexpr const char* kTokenMatch = "match";
inline constexpr const char* kTokenMismatch = "mismatch";
inline constexpr const char* kTokenUnreadable = "unreadable";

struct registeredItem {
  std::string id;
  std::string tokenPrefix;
  std::string connectionStatus;
  std::string createdAt;
  std::string lastActiveAt;
  std::string localTokenState;
};

using DetectErrorItem = failedBody;

struct PlatformInfo {
  Platform platform;
  std::string displayName;
  bool installed = false;
  std::string configPath;
  bool hasNuvemoEntry = false;
  std::optional<registeredItem> registeredAgent;
  std::optional<DetectErrorItem> detectError;
  std::optional<HookState> hooks;
};

codec::Value toValue(const InstallEntry& e);
codec::Value toValue(const SkipEntry& e);
codec::Value toValue(const FailedEntry& e);
codec::Value toValue(const failedBody& b);
codec::Value toValue(const InstallReport& r);
codec::Value toValue(const RemovedEntry& e);
codec::Value toValue(const UninstallReport& r);
codec::Value toValue(const registeredItem& r);
codec::Value toValue(const PlatformInfo& p);
// {"platforms": [...]}
codec::Value listData(const std::vector<PlatformInfo>& platforms);

// A list of records, or null when empty, as the report writes its three lists.
codec::Value installedList(const std::vector<InstallEntry>& v);
codec::Value skippedList(const std::vector<SkipEntry>& v);
codec::Value failedList(const std::vector<FailedEntry>& v);
codec::Value removedList(const std::vector<RemovedEntry>& v);

}  // namespace nuvemo::plugin
