/*
 * Detects, plans, writes, verifies and removes the blocks and package that connect DeepSeek
 * Harness to the memory server. Plan reads the profile patches and the env file and records a
 * snapshot of each; Commit refuses to go on if a snapshot no longer matches, then backs up and
 * writes. Verify reads the result back from disk, and Remove works from the current files without
 * a plan. The patches come first and the env file last in the plan's snapshots, and the first
 * patch stands for the whole set as the config path.
 */
#include "plugin/hosts/dsh/dsh.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "output/cli_error.h"
#include "plugin/hosts/dsh/dsh_blocks.h"
#include "plugin/hosts/dsh/dsh_install.h"
#include "plugin/nodejs/dsh_launcher.h"
#include "plugin/toolkit/backup.h"
#include "plugin/toolkit/config_io.h"
#include "plugin/toolkit/managed_block.h"
#include "plugin/toolkit/snapshot.h"
#include "sys/files.h"
#include "sys/lookpath.h"

namespace nuvemo::plugin {

using base::Error;
using codec::Value;
using output::IOErr;

namespace {

using Inspect = base::Result<bool> (*)(const std::string&, std::string_view);

// The text is kept with the verdict so a caller can edit exactly what was inspected without
// reading again.
struct inspected {
  OptionalText file;
  bool managed = false;
};

// A file that does not exist is no error and comes back with found false. A failed inspection is
// passed on as an error, not treated as "no block", so callers stop before touching such a file.
base::Result<inspected> readAndInspect(const std::string& path, Inspect inspect) {
  auto file = readOptionalFile(path);
  if (!file) return base::fail(file.error());
  auto managed = inspect(path, file->text);
  if (!managed) return base::fail(managed.error());
  return inspected{std::move(*file), *managed};
}

// The id and token are placeholders because the real credentials reach the writer only with
// Commit's params.
Value planPreview(const dshManagedPaths& paths) {
  Value preview = Value::object();
  preview["patchFiles"] = Value::strings(paths.patches);
  std::vector<std::string> profiles(dshProfileNames.begin(), dshProfileNames.end());
  preview["profiles"] = Value::strings(profiles);
  preview["envFile"] = paths.env;
  preview["nativePlugin"] = std::string(kDshNativePackage);
  preview["mcpPlugin"] = "@deepseek-ai/dsh-mcp-client";
  preview["mcpServer"] = "@nuvemo/memory-mcp@latest";
  preview["serverName"] = "nuvemo";
  preview["agentId"] = "agt_<assigned-on-commit>";
  preview["agentToken"] = "nvt_<assigned-on-commit>";
  return preview;
}

// A patch that is ready to write. The body is the file's full new text, not just our block, and
// exists decides whether there is anything to back up.
struct patchWrite {
  std::string path;
  std::string body;
  bool exists = false;
  bool managed = false;  // already carries our block
};

// Keeps the first backup made (or kept) as the result's.
base::Status backupInto(std::string& first, const std::string& path, bool carriesNuvemo, bool protectedMode) {
  auto backup = backupUserFile(path, carriesNuvemo, protectedMode);
  if (!backup) return base::fail(backup.error());
  if (first.empty()) first = *backup;
  return {};
}

}  // namespace

// Only a full set counts as our entry: with the block in the web patch but not in the headless
// one, configExists is true and hasNuvemoEntry is false. Errors return no detection at all, since
// a half-read set could not be judged.
DetectOutcome dshDetector::Detect(const base::Context&) const {
  auto home = dshHomePath();
  if (!home) return DetectOutcome{std::nullopt, home.error()};
  auto patches = dshProfilePatchPaths(*home);
  bool anyExists = false;
  // Starts true because each patch can only clear it.
  bool allPatchesManaged = true;
  for (const auto& p : patches) {
    auto got = readAndInspect(p, inspectDshPatch);
    if (!got) return DetectOutcome{std::nullopt, got.error()};
    anyExists = anyExists || got->file.found;
    allPatchesManaged = allPatchesManaged && got->managed;
  }
  auto env = readAndInspect(sys::joinPath({*home, ".env"}), inspectDshEnv);
  if (!env) return DetectOutcome{std::nullopt, env.error()};
  bool managed = env->managed && allPatchesManaged;

  Detection d;
  d.platform = Platform();
  d.displayName = DisplayName();
  // Complete managed blocks count as installed by themselves, so a setup whose launcher has gone
  // is still reported.
  d.installed = nodejs::dshRealLauncherPresent() || dshUsageTracesPresent(*home) || managed;
  d.configPath = patches.front();
  d.configExists = anyExists || env->file.found;
  d.hasNuvemoEntry = managed;
  return DetectOutcome{d, {}};
}

// Changes nothing on disk. Each file is checked here so that one that cannot be handled is refused
// before Commit.
base::Result<WritePlan> dshWriter::Plan(const base::Context&, const std::string& configPath) {
  auto paths = resolveDshManagedPaths(configPath);
  if (!paths) return base::fail(paths.error());
  std::vector<fileSnapshot> snaps;
  bool anyManaged = false;
  auto look = [&](const std::string& path, Inspect inspect) -> base::Status {
    // A link kept in a dotfiles folder is edited through; a broken one is refused now.
    auto target = settingsTarget(path);
    if (!target) return base::fail(target.error());
    // The snapshot is taken before the text is read, so an edit that lands between the two shows
    // up as a mismatch in Commit.
    auto snap = captureFileSnapshot(path);
    if (!snap) return base::fail(snap.error());
    auto got = readAndInspect(path, inspect);
    if (!got) return base::fail(got.error());
    // The last argument is true just for a file that exists without our block. The size is that of
    // the present text, and the path is the resolved target, not the link.
    if (auto st = checkRewritePlan(*target, got->file.text.size(), got->file.found && !got->managed); !st) {
      return base::fail(st.error());
    }
    anyManaged = anyManaged || got->managed;
    snaps.push_back(*snap);
    return {};
  };
  for (const auto& p : paths->patches) {
    if (auto st = look(p, inspectDshPatch); !st) return base::fail(st.error());
  }
  if (auto st = look(paths->env, inspectDshEnv); !st) return base::fail(st.error());

  WritePlan plan;
  plan.platform = Platform();
  plan.ConfigPath = paths->patches.front();
  plan.WillCreate = !snaps.front().Exists;
  // One block in any of the files is enough here, unlike in Detect, which asks for all of them.
  plan.WillReplace = anyManaged;
  plan.PreviewEntry = planPreview(*paths);
  plan.SnapshotModTime = snaps.front().ModTime;
  plan.SnapshotSize = snaps.front().Size;
  // The first patch's snapshot sits in the plan's own fields and the rest go here. Commit has to
  // check both places to cover the whole set.
  plan.auxiliaryFiles.assign(snaps.begin() + 1, snaps.end());
  return plan;
}

// Works in phases: check the snapshots, create the profile folders, build each new text, back up,
// write. A merge that fails therefore leaves the files as they were, though new folders may
// remain.
base::Result<WriteResult> dshWriter::Commit(const base::Context&, const WritePlan* plan, const WriteParams& params) {
  if (plan == nullptr) return base::fail(output::Internal(Error("nil plan")));
  if (plan->platform != Platform()) {
    return base::fail(output::Internal(Error("unexpected plan platform " + base::goQuote(plan->platform))));
  }
  // This covers the first patch only; the loop after it covers the other patches and the env file.
  if (auto st = assertNoConcurrentChange(*plan); !st) return base::fail(st.error());
  for (const auto& snap : plan->auxiliaryFiles) {
    if (auto st = assertFileSnapshot(snap); !st) return base::fail(st.error());
  }
  auto paths = resolveDshManagedPaths(plan->ConfigPath);
  if (!paths) return base::fail(paths.error());
  for (const auto& p : paths->patches) {
    std::string dir = sys::dirName(p);
    if (auto st = sys::mkdirAll(dir, 0700); !st) return base::fail(IOErr(dir, "mkdir-dsh-profile", st.error()));
  }

  // Every new text is known before anything is written.
  std::vector<patchWrite> patches;
  for (const auto& p : paths->patches) {
    auto file = readOptionalFile(p);
    if (!file) return base::fail(file.error());
    // The merge takes the text just read, not something saved by Plan, which keeps only snapshots.
    auto body = mergeDshPatch(p, file->text);
    if (!body) return base::fail(body.error());
    // The start marker is enough at this point because the merge has already accepted the text.
    // The flag only tells the backup whether the old file carried our block.
    bool managed = file->text.find(kDshPatchStart) != std::string::npos;
    patches.push_back({p, std::move(*body), file->found, managed});
  }
  auto envFile = readOptionalFile(paths->env);
  if (!envFile) return base::fail(envFile.error());
  auto envBody = mergeDshEnv(paths->env, envFile->text, params);
  if (!envBody) return base::fail(envBody.error());

  // The fourth value is true when Plan found no block in any file, so completing a partial setup
  // counts as a replacement.
  WriteResult result{Platform(),
                     paths->patches.front(),
                     "",
                     !plan->WillReplace,
                     {"Restart DeepSeek Harness, or wait for its patch watcher to reload the configuration."}};
  // The backups are all made before the first write, so a backup that fails stops the commit with
  // the old contents still in place. New files have nothing to back up.
  for (const auto& w : patches) {
    if (!w.exists) continue;
    if (auto st = backupInto(result.BackupPath, w.path, w.managed, false); !st) return base::fail(st.error());
  }
  if (envFile->found) {
    bool managed = envFile->text.find(kDshEnvStart) != std::string::npos;
    // The last argument is true only for the env file, the one that holds credentials.
    if (auto st = backupInto(result.BackupPath, paths->env, managed, true); !st) return base::fail(st.error());
  }
  // The env file goes before the patches because the running host may reload as soon as a patch
  // changes, and the credentials should be there by then.
  if (auto st = writeFileThroughLink(paths->env, *envBody, 0600); !st) {
    return base::fail(IOErr(paths->env, "write-env", st.error()));
  }
  for (const auto& w : patches) {
    if (auto st = writeFileThroughLink(w.path, w.body, 0600); !st) {
      return base::fail(IOErr(w.path, "write-patch", st.error()));
    }
  }
  return result;
}

// Stops at the first problem, going from the blocks to the env file's mode, the command and then
// the package. It reads the disk again and does not rely on what Commit reported.
base::Status dshWriter::Verify(const base::Context&, const WriteResult* result) {
  if (result == nullptr) return base::fail(output::Internal(Error("nil result")));
  auto paths = resolveDshManagedPaths(result->ConfigPath);
  if (!paths) return base::fail(paths.error());
  auto envFile = readOptionalFile(paths->env);
  if (!envFile) return base::fail(envFile.error());
  for (const auto& p : paths->patches) {
    auto got = readAndInspect(p, inspectDshPatch);
    if (!got) return base::fail(got.error());
    if (!got->managed) return base::fail(IOErr(p, "verify", Error("Nuvemo DSH patch is missing")));
  }
  auto envManaged = inspectDshEnv(paths->env, envFile->text);
  if (!envManaged) return base::fail(envManaged.error());
  if (!*envManaged) return base::fail(IOErr(paths->env, "verify", Error("Nuvemo DSH credentials block is missing")));

  auto info = sys::statPath(paths->env);
  if (!info) return base::fail(IOErr(paths->env, "verify-mode", info.error()));
  // Any group or other bit fails: 0640 leaves 040 after the mask and is refused, while 0600 and
  // 0400 both leave 0.
  if ((info->perm() & 077) != 0) {
    return base::fail(
        IOErr(paths->env, "verify-mode",
              Error(fmt::format("credential file permissions are {:04o}, want 0600", info->perm() & 0777))));
  }
  std::string command = dshMemoryCommand();
  if (auto found = sys::lookPath(command); !found) return base::fail(IOErr(command, "verify-command", found.error()));

  // The package is looked up in the home from the environment, not in one derived from the
  // result's config path.
  auto home = dshHomePath();
  if (!home) return base::fail(home.error());
  auto installed = dshNativePackageInstalled(*home);
  if (!installed) return base::fail(installed.error());
  if (!*installed) {
    return base::fail(IOErr(std::string(kDshNativePackage), "verify-package",
                            Error("package is not installed and active in every managed DSH profile")));
  }
  return {};
}

// Takes the blocks out first and the native package last. Files without our block are neither
// backed up nor written, so a second run after a failure passes over the ones already done.
base::Result<RemoveResult> dshWriter::Remove(const base::Context& ctx, const std::string& configPath) {
  auto paths = resolveDshManagedPaths(configPath);
  if (!paths) return base::fail(paths.error());
  RemoveResult out{Platform(), paths->patches.front(), "", false};
  auto envFile = readOptionalFile(paths->env);
  if (!envFile) return base::fail(envFile.error());

  // Every file is inspected before any is changed, so a refusal leaves all of them as they were.
  std::vector<std::pair<std::string, inspected>> patches;
  for (const auto& p : paths->patches) {
    auto got = readAndInspect(p, inspectDshPatch);
    if (!got) return base::fail(got.error());
    patches.emplace_back(p, std::move(*got));
  }
  auto envManaged = inspectDshEnv(paths->env, envFile->text);
  if (!envManaged) return base::fail(envManaged.error());

  for (const auto& [p, got] : patches) {
    if (!got.file.found || !got.managed) continue;
    if (auto st = backupInto(out.BackupPath, p, true, false); !st) return base::fail(st.error());
    auto rest = removeManagedBlock(p, got.file.text, kDshPatchStart, kDshPatchEnd);
    if (!rest) return base::fail(rest.error());
    std::string body = dshPatchAfterRemoval(*rest);
    // A patch file is written back even when little is left in it; unlike the env file, it is not
    // deleted.
    if (auto st = writeFileThroughLink(p, body, 0600); !st) return base::fail(IOErr(p, "remove-patch", st.error()));
    out.Removed = true;
  }

  if (envFile->found && *envManaged) {
    if (auto st = backupInto(out.BackupPath, paths->env, true, true); !st) return base::fail(st.error());
    auto rest = removeManagedBlock(paths->env, envFile->text, kDshEnvStart, kDshEnvEnd);
    if (!rest) return base::fail(rest.error());
    // Line ends at the tail shrink to one, so "A=1" followed by three newlines becomes "A=1" and
    // one newline. Text that is only white space becomes empty, which selects deletion below.
    std::string left = base::trimSpace(*rest).empty() ? "" : std::string(trimRightOf(*rest, "\r\n")) + "\n";
    // A linked file is emptied rather than unlinked, so no token stays behind in its target.
    auto link = sys::lstatPath(paths->env);
    if (left.empty() && !(link && link->isSymlink())) {
      // A file that is already gone is the wanted outcome, so not-found is not an error.
      if (auto st = sys::removeFile(paths->env); !st && !st.error().is(base::kNotExist)) {
        return base::fail(IOErr(paths->env, "remove-env", st.error()));
      }
    } else if (auto st = writeFileThroughLink(paths->env, left, 0600); !st) {
      return base::fail(IOErr(paths->env, "remove-env-block", st.error()));
    }
    out.Removed = true;
  }

  auto home = dshHomePath();
  if (!home) return base::fail(home.error());
  // This runs even when no block was found, so a package left over by itself is still removed. If
  // it fails, the blocks are already out, and the error is returned in place of the result.
  auto removed = dshRemoveNativePackage(ctx, *home);
  if (!removed) return base::fail(removed.error());
  // Either a removed block or a removed package makes the result count as a removal.
  out.Removed = out.Removed || *removed;
  return out;
}

}  // namespace nuvemo::plugin
