/*
 * Installs an MCP server entry, lifecycle hooks and a token env file for a host described by a set
 * of functions. Plan lets mcp_ plan the settings file and adds snapshots of the other files;
 * Commit rechecks them, builds the new documents in memory, then backs up, records and writes.
 * Hooks may live in the settings file or in one of their own, and both steps branch on that. Plan
 * and Commit must run on the same writer, because hookFoldersMade_ carries state from one to the
 * other.
 */
#include "plugin/hosts/native_hooks.h"

#include "output/cli_error.h"
#include "plugin/toolkit/backup.h"
#include "plugin/toolkit/config_io.h"
#include "plugin/toolkit/env_file.h"
#include "plugin/toolkit/hooks.h"
#include "plugin/toolkit/json_entry_writer.h"
#include "plugin/toolkit/settings.h"
#include "plugin/toolkit/snapshot.h"
#include "plugin/toolkit/tree_nav.h"
#include "sys/files.h"

namespace nuvemo::plugin {

using base::Error;
using codec::Value;
using output::IOErr;

namespace {

const std::vector<std::string> kServersPath{"mcpServers"};

// The hook document of `path` merged in memory: missing or null files start from {}.
base::Result<Value> mergedHookDocument(const std::string& path, const ConfigDoc& doc,
                                       const std::function<base::Status(Value&)>& merge) {
  Value tree = doc.tree ? *doc.tree : Value::object();
  if (auto st = merge(tree); !st) return base::fail(invalidHookConfig(path, st.error()));
  return tree;
}

}  // namespace

std::string nativeHookEnvPath(const std::string& configPath) {
  return sys::joinPath({sys::dirName(configPath), "nuvemo.env"});
}

Error invalidHookConfig(const std::string& hookPath, const Error& cause) {
  return output::Invalid("hook config at " + hookPath + " has an unsupported shape: " + cause.text(),
                         "Fix the hook config shape manually, then retry install");
}

// mcp_ is built from host_ because the parameter has been moved from by then. Members are
// initialised in declaration order, so host_ must stay declared before mcp_.
nativeHookWriter::nativeHookWriter(Host host)
    : host_(std::move(host)), mcp_(newMCPWriter(host_.platform, kServersPath)) {}

base::Result<WritePlan> nativeHookWriter::Plan(const base::Context& ctx, const std::string& configPath) {
  auto plan = mcp_->Plan(ctx, configPath);
  if (!plan) return plan;
  std::string hookPath = host_.hooksPath(plan->ConfigPath);
  bool separate = hookPath != plan->ConfigPath;
  if (separate) {
    if (auto target = settingsTarget(hookPath); !target) return base::fail(target.error());
    // The hook file may live in another folder (Devin's default); a folder that cannot be
    // made must stop the install before the backend rotates the token.
    std::string dir = sys::dirName(hookPath);
    // Has to be listed before mkdirAll, after which no folder would be missing. Commit passes the
    // list to recordInstall.
    hookFoldersMade_ = missingFolders(dir);
    if (auto st = sys::mkdirAll(dir, 0700); !st) return base::fail(IOErr(dir, "mkdir-parent", st.error()));
  }
  auto doc = readConfig(hookPath);
  if (!doc) return base::fail(doc.error());
  // The merged document is thrown away. This is a trial run, so that a hook file whose shape
  // cannot take the merge fails during planning and not halfway through an install.
  if (auto merged = mergedHookDocument(hookPath, *doc, host_.mergeHooks); !merged) return base::fail(merged.error());
  if (separate && doc->exists) {
    auto target = settingsTarget(hookPath);
    // The size falls back to 0 when the file cannot be examined. The last argument below is true
    // while the file holds none of our hooks.
    auto size = sys::statPath(*target);
    bool carries = doc->tree && hasNuvemoHooks(*doc->tree);
    if (auto st = checkRewritePlan(*target, size ? size->size : 0, !carries); !st) return base::fail(st.error());
  }
  if (separate) {
    auto snap = captureFileSnapshot(hookPath);
    if (!snap) return base::fail(snap.error());
    // Commit rechecks each snapshot in this list; a file left out of it could change between the
    // two steps unnoticed.
    plan->auxiliaryFiles.push_back(*snap);
  }
  std::string envPath = nativeHookEnvPath(plan->ConfigPath);
  if (auto st = checkEnvFileTarget(envPath); !st) return base::fail(st.error());
  auto envSnap = captureFileSnapshot(envPath);
  if (!envSnap) return base::fail(envSnap.error());
  plan->auxiliaryFiles.push_back(*envSnap);
  return plan;
}

base::Result<WriteResult> nativeHookWriter::Commit(const base::Context&, const WritePlan* plan,
                                                   const WriteParams& params) {
  if (plan == nullptr) return base::fail(output::Internal(Error("nil plan")));
  const std::string& path = plan->ConfigPath;
  // The settings file's snapshot is rebuilt from the plan's own fields. WillCreate is inverted, so
  // a file planned as new is compared as one that did not exist.
  if (auto st = assertFileSnapshot({path, !plan->WillCreate, plan->SnapshotModTime, plan->SnapshotSize}); !st) {
    return base::fail(st.error());
  }
  for (const auto& snap : plan->auxiliaryFiles) {
    if (auto st = assertFileSnapshot(snap); !st) return base::fail(st.error());
  }
  const std::string envPath = nativeHookEnvPath(path);
  // Built here although it is written last, so that parameters it refuses end the install before
  // any file has changed.
  auto envBody = buildEnvFileBody(host_.platform, params);
  if (!envBody) return base::fail(output::Internal(envBody.error()));

  auto doc = readConfig(path);
  if (!doc) return base::fail(doc.error());
  // From here to the backups only in-memory trees change. A shape error in either document
  // therefore leaves both files as they were.
  Value tree = doc->tree ? *doc->tree : Value::object();
  Value entry = buildEntry(params.APIBaseURL, params.AgentID, params.AgentToken);
  if (auto st = nestedMcpUpsertEntry(tree, kServersPath, kMemoryServerKey, std::move(entry)); !st) {
    return base::fail(output::Invalid("config at " + path + " has a shape collision under mcp.*: " + st.error().text(),
                                      "Fix the config file's shape manually, then retry install"));
  }

  const std::string hookPath = host_.hooksPath(path);
  // With a shared file the hooks are merged into `tree`, which already holds the MCP entry, and
  // one write carries both. With a separate file the hooks go into `hookTree`, which is recorded
  // and written on its own.
  const bool separate = hookPath != path;
  bool hookExisted = false, hookCarries = false;
  Value hookTree;
  std::optional<ConfigDoc> hookDoc;
  if (separate) {
    auto read = readConfig(hookPath);
    if (!read) return base::fail(read.error());
    hookDoc = std::move(*read);
    hookExisted = hookDoc->exists;
    // Taken from the tree as read, since the merged one would say nothing about whether the old
    // file already had our hooks.
    hookCarries = hookDoc->tree && hasNuvemoHooks(*hookDoc->tree);
    auto merged = mergedHookDocument(hookPath, *hookDoc, host_.mergeHooks);
    if (!merged) return base::fail(merged.error());
    hookTree = std::move(*merged);
  } else if (auto st = host_.mergeHooks(tree); !st) {
    return base::fail(invalidHookConfig(hookPath, st.error()));
  }

  // nuvemo.env is ours alone: a copy of it would only keep an old token around.
  std::string backup;
  if (doc->exists) {
    auto b = backupUserFile(path, plan->WillReplace, true);
    if (!b) return base::fail(b.error());
    backup = *b;
  }
  if (separate && hookExisted) {
    if (auto b = backupUserFile(hookPath, hookCarries, false); !b) return base::fail(b.error());
  }

  // Both records are made before the first settings write, so a failure to record leaves the
  // settings and hook files unchanged. Each takes the document as read together with the tree
  // about to replace it.
  if (auto st = recordInstall(host_.platform, path, *doc, tree, {}); !st) return base::fail(st.error());
  if (separate) {
    auto hookTarget = settingsTarget(hookPath);
    if (!hookTarget) return base::fail(hookTarget.error());
    if (auto st = recordInstall(host_.platform, *hookTarget, *hookDoc, hookTree, {}, hookFoldersMade_); !st) {
      return base::fail(st.error());
    }
  }
  // The flag is true for this file, whose entry carries the agent token, and false for the hook
  // file, whose merge is never given the token.
  if (auto st = writeConfigAtomic(path, tree, true); !st) return base::fail(st.error());
  if (separate) {
    if (auto st = writeConfigAtomic(hookPath, hookTree, false); !st) return base::fail(st.error());
  }
  if (auto st = writeEnvFile(envPath, *envBody); !st) {
    return base::fail(IOErr(envPath, "write-env-file", st.error()));
  }
  return WriteResult{host_.platform, path, backup, !plan->WillReplace, {}};
}

base::Result<RemoveResult> nativeHookWriter::removeAt(const base::Context& ctx, const std::string& configPath) {
  auto res = mcp_->Remove(ctx, configPath);
  if (!res) return res;
  const std::string& path = res->ConfigPath;
  const std::string envPath = nativeHookEnvPath(path);
  auto envRemoved = removeEnvFile(envPath);
  if (!envRemoved) return base::fail(envRemoved.error());
  // Combined with "or", so the result is true if any of the parts was present, even when the MCP
  // entry had already gone.
  res->Removed = res->Removed || *envRemoved;
  const std::string hookPath = host_.hooksPath(path);
  if (hookPath == path || !sys::exists(hookPath)) return res;
  auto hookTarget = settingsTarget(hookPath);
  if (!hookTarget) return base::fail(hookTarget.error());
  auto doc = readConfig(*hookTarget);
  if (!doc) return base::fail(doc.error());
  jsonEntryRules rules;
  rules.remove = removeNuvemoHooks;
  auto changed = uninstallJSONFile(host_.platform, *hookTarget, *doc, rules);
  if (!changed) return base::fail(changed.error());
  if (!*changed) return res;
  // The settings file's backup takes precedence. Only without one is the hook file's copy named,
  // such as hooks.json-bak for hooks.json.
  if (res->BackupPath.empty() && sys::exists(*hookTarget + "-bak")) res->BackupPath = *hookTarget + "-bak";
  res->Removed = true;
  return res;
}

// Legacy locations are cleaned only when the host supplies both callbacks and the caller's path,
// made absolute, equals the canonical one; removal from any other path stays with that path. The
// result keeps the path and backup of the first removal, while Removed also turns true for a
// legacy hit. An error at a legacy path ends the loop and is returned.
base::Result<RemoveResult> nativeHookWriter::Remove(const base::Context& ctx, const std::string& configPath) {
  auto first = removeAt(ctx, configPath);
  if (!first || !host_.canonicalConfigPath || !host_.legacyConfigPaths) return first;
  auto canonical = host_.canonicalConfigPath();
  auto abs = absPath(configPath);
  if (!canonical || !abs || *abs != *canonical) return first;
  for (const auto& legacy : host_.legacyConfigPaths()) {
    if (legacy == first->ConfigPath) continue;
    auto more = removeAt(ctx, legacy);
    if (!more) return more;
    if (more->Removed) first->Removed = true;
  }
  return first;
}

}  // namespace nuvemo::plugin
