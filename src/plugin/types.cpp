/*
 * Turns the records of detection, hook inspection, writing and removal into generic values. Each
 * overload passes its fields one by one to a record builder under two spellings of the name,
 * capitalised and camel case, and shares no state with the others. Texts and lists that may be
 * empty go through opt, flags and identifying fields through add.
 */
#include "plugin/types.h"

namespace nuvemo::plugin {

using codec::RecordBuilder;
using codec::Value;

Value toValue(const Detection& d) {
  return RecordBuilder()
      .add("Platform", "platform", d.platform)
      .add("DisplayName", "displayName", d.displayName)
      .add("Installed", "installed", d.installed)
      .opt("ConfigPath", "configPath", d.configPath)
      .add("ConfigExists", "configExists", d.configExists)
      .add("HasNuvemoEntry", "hasNuvemoEntry", d.hasNuvemoEntry)
      .build();
}

Value toValue(const HookState& h) {
  return RecordBuilder()
      .add("State", "state", h.state)
      .opt("Message", "message", h.message)
      .opt("Hint", "hint", h.hint)
      .build();
}

// The camel-case names are spelled out by hand, so renaming a struct member does not change them.
Value toValue(const WriteResult& r) {
  return RecordBuilder()
      .add("Platform", "platform", r.platform)
      .add("ConfigPath", "configPath", r.ConfigPath)
      .opt("BackupPath", "backupPath", r.BackupPath)
      .add("WroteNewEntry", "wroteNewEntry", r.WroteNewEntry)
      .opt("NextSteps", "nextSteps", Value::strings(r.NextSteps))
      .build();
}

Value toValue(const RemoveResult& r) {
  return RecordBuilder()
      .add("Platform", "platform", r.platform)
      .add("ConfigPath", "configPath", r.ConfigPath)
      .opt("BackupPath", "backupPath", r.BackupPath)
      .add("Removed", "removed", r.Removed)
      .build();
}

}  // namespace nuvemo::plugin
