/*
 * Notices changes to a file between planning and committing by comparing modification time and
 * size, without reading its content. recordPlanSnapshot stores both in the WritePlan together with
 * the backup path; at commit, assertNoConcurrentChange checks them first and commitBackup then
 * makes the copy. captureFileSnapshot and assertFileSnapshot do the same for a single file without
 * a plan.
 */
#include "plugin/toolkit/snapshot.h"

#include "output/cli_error.h"
#include "plugin/toolkit/backup.h"
#include "plugin/toolkit/config_io.h"
#include "sys/files.h"

namespace nuvemo::plugin {

using base::Error;
using output::IOErr;

base::Result<fileSnapshot> captureFileSnapshot(const std::string& path) {
  // The absolute path is stored, so a later check looks at the same file even if the working
  // directory has changed.
  auto abs = absPath(path);
  if (!abs) return base::fail(IOErr(path, "abs-path", abs.error()));
  auto info = sys::statPath(*abs);
  if (!info) {
    // Absence is a valid state to capture; assertFileSnapshot then expects the file to be still
    // missing.
    if (info.error().is(base::kNotExist)) return fileSnapshot{*abs, false, 0, 0};
    return base::fail(IOErr(*abs, "stat", info.error()));
  }
  return fileSnapshot{*abs, true, info->mtimeNs, static_cast<int64_t>(info->size)};
}

Error concurrentFileError(const std::string& path, const std::string& action) {
  auto e = IOErr(path, "concurrent-" + action, Error("file changed between Plan and Commit"));
  e.hint = "Another process changed the file; re-run `nuvcli plugin install` to re-plan against the latest content";
  return e;
}

// Compares presence then and now: present both times leads to the time and size check, present at
// one time only is a concurrent remove or create, and absent both times passes.
base::Status assertFileSnapshot(const fileSnapshot& snap) {
  auto info = sys::statPath(snap.Path);
  // Other stat failures must not be mistaken for a missing file.
  if (!info && !info.error().is(base::kNotExist)) return base::fail(IOErr(snap.Path, "stat", info.error()));
  bool present = info.has_value();
  if (snap.Exists && present) {
    // Either difference is enough: a file of 120 bytes rewritten with another 120 bytes is caught
    // by its time.
    if (info->mtimeNs != snap.ModTime || static_cast<int64_t>(info->size) != snap.Size) {
      return base::fail(concurrentFileError(snap.Path, "edit"));
    }
    return {};
  }
  if (snap.Exists) return base::fail(concurrentFileError(snap.Path, "remove"));
  if (present) return base::fail(concurrentFileError(snap.Path, "create"));
  return {};
}

base::Status recordPlanSnapshot(WritePlan& plan, bool fileExists) {
  // The backup goes beside the file actually replaced, not beside a link to it.
  auto file = settingsTarget(plan.ConfigPath);
  // If the target cannot be resolved, the configured path itself is used.
  const std::string target = file ? *file : plan.ConfigPath;
  // Leaves BackupPath and the snapshot fields as they were, since there is nothing to copy or
  // compare.
  if (!fileExists) return checkRewritePlan(target, 0, false);
  plan.BackupPath = target + "-bak";
  uint64_t size = 0;
  if (auto info = sys::statPath(plan.ConfigPath)) {
    plan.SnapshotModTime = info->mtimeNs;
    plan.SnapshotSize = static_cast<int64_t>(info->size);
    size = info->size;
  }
  // The last argument is true when this install adds the entry for the first time.
  return checkRewritePlan(target, size, !plan.WillReplace);
}

base::Result<std::string> commitBackup(const WritePlan& plan, bool fileExists) {
  // An empty string tells the caller that no backup was made.
  if (!fileExists || plan.BackupPath.empty()) return std::string();
  return backupUserFile(plan.ConfigPath, plan.WillReplace, true);
}

base::Status assertNoConcurrentChange(const WritePlan& plan) {
  // recordPlanSnapshot sets no time for a file that was missing; that case is covered by the
  // WillCreate check below.
  if (plan.SnapshotModTime != 0) {
    auto info = sys::statPath(plan.ConfigPath);
    if (info && (info->mtimeNs != plan.SnapshotModTime || static_cast<int64_t>(info->size) != plan.SnapshotSize)) {
      auto e = IOErr(plan.ConfigPath, "concurrent-edit",
                     Error("config was modified between Plan and Commit (mtime/size changed)"));
      e.hint = "Another process edited the file; re-run `nuvcli plugin install` to re-plan against the latest content";
      return base::fail(e);
    }
  }
  // The plan was built on an empty document, so committing it now would replace content it never
  // saw.
  if (plan.WillCreate && sys::exists(plan.ConfigPath)) {
    auto e = IOErr(plan.ConfigPath, "concurrent-create",
                   Error("config did not exist at Plan time but appeared before Commit"));
    e.hint =
        "Another process created the file; re-run `nuvcli plugin install` so we merge into the new content instead "
        "of overwriting it";
    return base::fail(e);
  }
  return {};
}

}  // namespace nuvemo::plugin
