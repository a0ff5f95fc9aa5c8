/*
 * Runs the install, uninstall and detection of one JSON settings file, with the host-specific part
 * supplied as callbacks in a jsonEntryRules. Plan reads the file, tries the insertion on an
 * in-memory tree that it then drops, and returns a WritePlan. Commit takes that plan, checks the
 * file against it, reads the document again, and then backs up, records and writes in that order.
 * Remove needs no plan: uninstallJSONFile works from the install record that Commit saved. A
 * failing step ends the sequence with its error, and steps already done are not rolled back.
 */
#include "plugin/toolkit/json_entry_writer.h"

#include "core/defaults.h"
#include "output/cli_error.h"
#include "plugin/toolkit/backup.h"
#include "plugin/toolkit/config_io.h"
#include "plugin/toolkit/snapshot.h"
#include "sys/files.h"

namespace nuvemo::plugin {

using base::Error;
using codec::Value;
using output::IOErr;

jsonEntryWriter::jsonEntryWriter(plugin::Platform platform, jsonEntryRules rules)
    : platform_(std::move(platform)), rules_(std::move(rules)) {}

base::Result<WritePlan> jsonEntryWriter::Plan(const base::Context&, const std::string& configPath) {
  auto target = planTargetPath(configPath);
  if (!target) return base::fail(target.error());
  const std::string& path = *target;
  auto doc = readConfig(path);
  if (!doc) return base::fail(doc.error());

  WritePlan plan;
  plan.platform = platform_;
  plan.ConfigPath = path;
  plan.WillCreate = !doc->exists;
  // A missing file and a file without a tree both start from an empty object, so the rules can
  // expect a document to work on.
  Value tree = doc->tree ? *doc->tree : Value::object();
  // Has to be asked before the trial insert below, which puts the entry into this same tree.
  plan.WillReplace = rules_.hasEntry(tree);
  // A shape collision would only surface at commit, after registration; refuse it here.
  const WriteParams planned{kPlannedAgentID, kPlannedAgentToken, core::kDefaultAPIBaseURL};
  if (auto st = rules_.insert(tree, planned); !st) return base::fail(rules_.collision(path, st.error()));
  // Reads ConfigPath and WillReplace from the plan, so both must be set by now.
  if (auto st = recordPlanSnapshot(plan, doc->exists); !st) return base::fail(st.error());
  plan.PreviewEntry = rules_.preview();
  return plan;
}

base::Result<WriteResult> jsonEntryWriter::Commit(const base::Context&, const WritePlan* plan,
                                                  const WriteParams& params) {
  if (plan == nullptr) return base::fail(output::Internal(Error("nil plan")));
  // Runs before the file is read or touched: a plan made against other content is refused while
  // nothing has changed yet.
  if (auto st = assertNoConcurrentChange(*plan); !st) return base::fail(st.error());
  auto target = settingsTarget(plan->ConfigPath);
  if (!target) return base::fail(target.error());
  // The resolved target is what gets read and written, while the result reports the path from the
  // plan.
  const std::string& path = *target;
  auto doc = readConfig(path);
  if (!doc) return base::fail(doc.error());
  // Taken before the record and the config are written; it yields an empty string when there was
  // no file to back up.
  auto backup = commitBackup(*plan, doc->exists);
  if (!backup) return base::fail(backup.error());
  Value tree = doc->tree ? *doc->tree : Value::object();
  if (auto st = rules_.insert(tree, params); !st) return base::fail(rules_.collision(path, st.error()));
  // Saved before the config is written. In the opposite order, a failed save would leave the entry
  // in the file with no note of which user values it displaced.
  if (auto st = recordInstall(platform_, path, *doc, tree, rules_.slots); !st) return base::fail(st.error());
  if (auto st = writeConfigAtomic(path, tree, true); !st) return base::fail(st.error());
  // The fourth value is true for a first install, that is, when the plan found no earlier entry.
  return WriteResult{platform_, plan->ConfigPath, *backup, !plan->WillReplace, {}};
}

base::Result<RemoveResult> jsonEntryWriter::Remove(const base::Context&, const std::string& configPath) {
  auto abs = absPath(configPath);
  if (!abs) return base::fail(IOErr(configPath, "abs-path", abs.error()));
  auto target = settingsTarget(*abs);
  if (!target) return base::fail(target.error());
  const std::string& path = *target;
  auto doc = readConfig(path);
  if (!doc) return base::fail(doc.error());
  RemoveResult out{platform_, *abs, "", false};
  auto changed = uninstallJSONFile(platform_, path, *doc, rules_);
  if (!changed) return base::fail(changed.error());
  // Nothing of ours was found, so Removed stays false and no backup path is reported.
  if (!*changed) return out;
  out.BackupPath = sys::exists(path + "-bak") ? path + "-bak" : "";
  out.Removed = true;
  return out;
}

// Keeps three starting states apart for the record: no file passes a null pointer, a file with a
// tree passes that tree, and a file without one passes an empty object. The last two must not look
// like a file we created.
base::Status recordInstall(const Platform& platform, const std::string& path, const ConfigDoc& doc, const Value& after,
                           const std::vector<ownedSlot>& slots, const std::vector<std::string>& createdFolders) {
  const Value none = Value::object();
  return recordInstall(platform, path,
                       !doc.exists ? nullptr
                       : doc.tree  ? &*doc.tree
                                   : &none,
                       after, slots, createdFolders);
}

// Loads the record already kept for this path and adds to it, so a repeated install goes through
// the earlier notes instead of starting blank.
base::Status recordInstall(const Platform& platform, const std::string& path, const Value* before, const Value& after,
                           const std::vector<ownedSlot>& slots, const std::vector<std::string>& createdFolders) {
  auto record = installRecord::load(platform, path);
  if (!record) return base::fail(record.error());
  record->noteInstall(before, after, slots);
  record->noteCreatedFolders(createdFolders);
  if (auto st = record->save(); !st) return base::fail(IOErr(record->path(), "record-install", st.error()));
  return {};
}

// Edits the tree in three steps (slot values restored, entry removed, added members pruned) and
// touches the disk only if one of them changed something. The record is dropped at the very end,
// so a failed write or delete leaves it in place for another attempt.
base::Result<bool> uninstallJSONFile(const Platform& platform, const std::string& path, const ConfigDoc& doc,
                                     const jsonEntryRules& rules) {
  if (!doc.exists) return false;
  auto record = installRecord::load(platform, path);
  if (!record) return base::fail(record.error());
  Value tree = doc.tree ? *doc.tree : Value::object();
  bool changed = !record->restoreSlots(tree, rules.slots).empty();
  // With a record, containers the user had stay even when our entry was all they held.
  bool carried = record->empty() || !rules.removeEntryOnly ? rules.remove(tree) : rules.removeEntryOnly(tree);
  // pruneAdded stands first because || stops at the first true operand; placed after carried it
  // would be skipped whenever the entry had been removed.
  changed = !record->pruneAdded(tree).empty() || carried || changed;
  if (!changed) return false;
  // The backup holds the user's file from before the install; our version is not kept.
  if (auto backup = backupUserFile(path, carried, true); !backup) return base::fail(backup.error());
  // Both conditions are needed: a file the user had is written back even when it ends up empty,
  // and a file we created stays if it has gained other content.
  if (record->createdFile() && emptyTree(tree)) {
    // A file that is already gone counts as deleted.
    if (auto st = sys::removeFile(path); !st && !st.error().is(base::kNotExist)) {
      return base::fail(IOErr(path, "remove-config", st.error()));
    }
    // Follows the file's deletion, since a folder that still holds the file is not empty.
    record->removeCreatedFolders();
  } else if (auto st = writeConfigAtomic(path, tree, false); !st) {
    return base::fail(st.error());
  }
  if (auto st = record->forget(); !st) return base::fail(IOErr(record->path(), "record-install", st.error()));
  return true;
}

DetectOutcome detectJSONFile(const plugin::Platform& platform, const std::string& displayName,
                             const base::Result<std::string>& configPath,
                             const std::function<bool(const std::string&)>& installed,
                             const std::function<bool(const Value&)>& hasEntry) {
  Detection d;
  d.platform = platform;
  d.displayName = displayName;
  // The path error is dropped here; the caller sees a detection with just the platform and display
  // name filled in.
  if (!configPath) return DetectOutcome{d, {}};
  d.installed = installed(*configPath);
  d.configPath = *configPath;
  auto doc = readConfig(*configPath);
  // The installed flag and the path are already set, so they survive a file that cannot be read.
  if (!doc) return DetectOutcome{d, doc.error()};
  d.configExists = doc->exists;
  d.hasNuvemoEntry = doc->exists && doc->tree && hasEntry(*doc->tree);
  return DetectOutcome{d, {}};
}

}  // namespace nuvemo::plugin
