#include "plugin/report.h"

namespace nuvemo::plugin {

using codec::RecordBuilder;
using codec::Value;

namespace {

template <typename T>
Value listOrNull(const std::vector<T>& items) {
  if (items.empty()) return Value();
  codec::Array out;
  for (const auto& i : items) out.push_back(toValue(i));
  return Value(std::move(out));
}

}  // namespace

Value toValue(const failedBody& b) {
  return RecordBuilder()
      .add("Type", "type", b.type)
      .opt("Code", "code", b.code)
      .add("Message", "message", b.message)
      .opt("Hint", "hint", b.hint)
      .build();
}

Value toValue(const InstallEntry& e) {
  return RecordBuilder()
      .add("Platform", "platform", e.platform)
      .add("AgentID", "agentId", e.agentId)
      .add("SourceID", "sourceId", e.sourceId)
      .add("TokenPrefix", "tokenPrefix", e.tokenPrefix)
      .add("ConfigPath", "configPath", e.configPath)
      .opt("BackupPath", "backupPath", e.backupPath)
      .opt("Warnings", "warnings", Value::strings(e.warnings))
      .opt("NextSteps", "nextSteps", Value::strings(e.nextSteps))
      .build();
}

Value toValue(const SkipEntry& e) {
  return RecordBuilder().add("Platform", "platform", e.platform).add("Reason", "reason", e.reason).build();
}

Value toValue(const FailedEntry& e) {
  return RecordBuilder().add("Platform", "platform", e.platform).add("Error", "error", toValue(e.error)).build();
}

Value installedList(const std::vector<InstallEntry>& v) { return listOrNull(v); }
Value skippedList(const std::vector<SkipEntry>& v) { return listOrNull(v); }
Value failedList(const std::vector<FailedEntry>& v) { return listOrNull(v); }

Value toValue(const InstallReport& r) {
  return RecordBuilder()
      .add("Installed", "installed", installedList(r.installed))
      .add("Skipped", "skipped", skippedList(r.skipped))
      .add("Failed", "failed", failedList(r.failed))
      .build();
}

Value toValue(const RemovedEntry& e) {
  return RecordBuilder()
      .add("Platform", "platform", e.platform)
      .add("ConfigPath", "configPath", e.configPath)
      .opt("BackupPath", "backupPath", e.backupPath)
      .opt("DisconnectedAgent", "disconnectedAgent", e.disconnectedAgent)
      .opt("Warnings", "warnings", Value::strings(e.warnings))
      .opt("NextSteps", "nextSteps", Value::strings(e.nextSteps))
      .build();
}

Value removedList(const std::vector<RemovedEntry>& v) { return listOrNull(v); }

Value toValue(const UninstallReport& r) {
  return RecordBuilder()
      .add("Removed", "removed", removedList(r.removed))
      .add("Skipped", "skipped", skippedList(r.skipped))
      .add("Failed", "failed", failedList(r.failed))
      .opt("DryRun", "dryRun", r.dryRun)
      .build();
}

Value toValue(const registeredItem& r) {
  return RecordBuilder()
      .add("ID", "id", r.id)
      .add("TokenPrefix", "tokenPrefix", r.tokenPrefix)
      .opt("ConnectionStatus", "connectionStatus", r.connectionStatus)
      .opt("CreatedAt", "createdAt", r.createdAt)
      .opt("LastActiveAt", "lastActiveAt", r.lastActiveAt)
      .opt("LocalTokenState", "localTokenState", r.localTokenState)
      .build();
}

Value toValue(const PlatformInfo& p) {
  return RecordBuilder()
      .add("Platform", "platform", p.platform)
      .add("DisplayName", "displayName", p.displayName)
      .add("Installed", "installed", p.installed)
      .opt("ConfigPath", "configPath", p.configPath)
      .add("HasNuvemoEntry", "hasNuvemoEntry", p.hasNuvemoEntry)
      .opt("RegisteredAgent", "registeredAgent", p.registeredAgent ? toValue(*p.registeredAgent) : Value())
      .opt("DetectError", "detectError", p.detectError ? toValue(*p.detectError) : Value())
      .opt("Hooks", "hooks", p.hooks ? toValue(*p.hooks) : Value())
      .build();
}

Value listData(const std::vector<PlatformInfo>& platforms) {
  codec::Array items;
  for (const auto& p : platforms) items.push_back(toValue(p));
  return RecordBuilder().add("Platforms", "platforms", Value(std::move(items))).build();
}

}  // namespace nuvemo::plugin
