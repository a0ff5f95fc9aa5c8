/*
 * Installs, checks and removes the Nuvemo plugin in Codex, partly through Codex's own commands and
 * partly by editing config.toml and the nuvemo.env beside it. Prepare gets the plugin folder in
 * place, points its hooks at the private runtime when there is one, and establishes trust. Plan
 * tests the edit without writing the config, Commit writes it, and Verify reads everything back.
 * One writer object must serve the whole install: Prepare keeps the folder, the runtime path and
 * its non-fatal errors in members that Commit turns into next steps and Verify returns as
 * failures.
 */
#include "plugin/hosts/codex/codex.h"

#include <unistd.h>

#include <cerrno>

#include "output/cli_error.h"
#include "plugin/hosts/codex/codex_cli.h"
#include "plugin/hosts/codex/codex_hook_trust.h"
#include "plugin/privateruntime/runtime.h"
#include "plugin/toolkit/backup.h"
#include "plugin/toolkit/env_file.h"
#include "plugin/toolkit/install_record.h"
#include "plugin/toolkit/json_entry_writer.h"
#include "plugin/toolkit/mcp.h"
#include "plugin/toolkit/snapshot.h"
#include "sys/files.h"

namespace nuvemo::plugin {

using base::Error;
using codec::Object;
using codec::Value;
using output::IOErr;

namespace {

// Commit adds this step when trustErr_ is set.
constexpr const char* kTrustStep =
    "start a new Codex session, open `/hooks`, then review and trust the Nuvemo lifecycle hooks — nuvcli could not "
    "establish trust automatically for this install (see the reported warning for why)";
// Commit adds this step when no private runtime was found, since the hooks then depend on a Node
// on PATH.
constexpr const char* kDockStep =
    "if you start Codex from the macOS Dock rather than a terminal, confirm Codex resolves a Node on PATH: a "
    "Dock-launched app inherits the launchd PATH, which usually excludes a Node installed by a version manager, and "
    "the Nuvemo lifecycle hooks will fail to spawn even though they're trusted";

// Goes on the errors kept in hookRuntimeErr_; kRepairStep below is the matching next step for the
// install result.
constexpr const char* kRepairHint =
    "Codex rebuilds the Nuvemo plugin folder when it refreshes the nuvemo marketplace; once it has, run `nuvcli "
    "plugin repair-runtime` to point the hooks back at the private runtime and trust them again";
constexpr const char* kRepairStep =
    "run `nuvcli plugin repair-runtime` after your next Codex start: Codex rebuilt the Nuvemo plugin folder during "
    "install, so its lifecycle hooks no longer start the private runtime and are not trusted";

std::string envPathBeside(const std::string& configPath) {
  return sys::joinPath({sys::dirName(configPath), "nuvemo.env"});
}

// A table at the top level of the config, created when missing.
base::Result<Object*> rootTable(Value& doc, const std::string& key) {
  // The document must already be an object. A missing or null key becomes an empty table, while a
  // string or array there is refused, so a user's value is not lost.
  Object& root = doc.asObject();
  auto it = root.find(key);
  if (it == root.end()) it = root.emplace(key, Value::object()).first;
  if (it->second.isNull()) it->second = Value::object();
  if (it->second.isObject()) return &it->second.asObject();
  return base::fail("config has " + key + " with type " + it->second.typeName() +
                    "; expected a table — refuse to overwrite, please fix the config manually");
}

// Plan and Commit both wrap upsert failures in this, so the user gets the same advice at either
// point.
Error shapeCollision(const std::string& configPath, const Error& cause) {
  return output::Invalid("config at " + configPath + " has a shape collision: " + cause.text(),
                         "Fix the config file's shape manually (one of marketplaces.*, plugins.*, mcp_servers.* exists "
                         "with an unexpected non-table value), then retry install");
}

// Both parent tables are checked before an entry is set. The marketplace table is not written
// here: it comes from Codex's own `add`, and Verify checks for it.
base::Status upsertCodexEntries(Value& doc, const WriteParams& params) {
  auto plugins = rootTable(doc, "plugins");
  if (!plugins) return base::fail(plugins.error());
  auto servers = rootTable(doc, "mcp_servers");
  if (!servers) return base::fail(servers.error());
  // Each entry is built afresh and assigned whole, so keys from an earlier install do not linger
  // in the tree.
  Value plugin = Value::object();
  plugin["enabled"] = true;
  (**plugins)[kCodexPluginID] = std::move(plugin);
  MCPCommand cmd = memoryMCPCommand();
  Value entry = Value::object();
  entry["command"] = cmd.command;
  entry["args"] = Value::strings(cmd.args);
  entry["env"]["NUVEMO_API_BASE"] = params.APIBaseURL;
  entry["env"]["NUVEMO_AGENT_ID"] = params.AgentID;
  entry["env"]["NUVEMO_AGENT_TOKEN"] = params.AgentToken;
  (**servers)[kCodexMarketplace] = std::move(entry);
  return {};
}

// Deletes key from the top-level table `parent` when that is a table; true when it existed.
bool eraseFromTable(Value& doc, const std::string& parent, const std::string& key) {
  // A parent that is missing or not a table is left alone and reported as nothing erased.
  auto it = doc.asObject().find(parent);
  if (it == doc.asObject().end() || !it->second.isObject()) return false;
  return it->second.asObject().erase(key) > 0;
}

// Drops the trust Codex keeps for our plugin's hooks ([hooks.state."nuvemo@nuvemo:…"]),
// adding each table to `owned`, and the hooks tables that leaves empty.
bool eraseHookTrust(Value& doc, std::vector<CodexTablePath>& owned) {
  auto hooks = doc.asObject().find("hooks");
  if (hooks == doc.asObject().end() || !hooks->second.isObject()) return false;
  auto state = hooks->second.asObject().find("state");
  if (state == hooks->second.asObject().end() || !state->second.isObject()) return false;
  // The colon ends the plugin ID, so a key starting "nuvemo@nuvemo:" matches while one starting
  // "nuvemo@nuvemo2:" does not.
  const std::string prefix = std::string(kCodexPluginID) + ":";
  auto& entries = state->second.asObject();
  bool erased = false;
  for (auto it = entries.begin(); it != entries.end();) {
    if (!it->first.starts_with(prefix)) {
      ++it;
      continue;
    }
    // The key is copied into `owned` before the erase destroys the entry that holds it.
    owned.push_back({"hooks", "state", it->first});
    it = entries.erase(it);
    erased = true;
  }
  // Codex writes a [hooks.state] header of its own above the entries; it goes with them.
  if (erased && entries.empty()) {
    hooks->second.asObject().erase(state);
    owned.push_back({"hooks", "state"});
  }
  // Empty parents go only if an entry of ours was erased, so an empty hooks table the user already
  // had stays.
  if (erased && hooks->second.asObject().empty()) {
    doc.asObject().erase(hooks);
    owned.push_back({"hooks"});
  }
  return erased;
}

// Only tables, none holding a value: what is left of a file once our tables are out of it.
bool holdsNoValue(const Value& v) {
  // Recursive: an empty table holds no value, so plugins = {} with hooks = {state = {}} passes,
  // while a single model = "x" at any depth fails. An array counts as a value even when empty.
  if (!v.isObject()) return false;
  for (const auto& [key, member] : v.asObject()) {
    if (!holdsNoValue(member)) return false;
  }
  return true;
}

// Anything of ours in config.toml, including what Codex's own commands wrote for us.
bool codexCarriesNuvemo(const Value& doc) {
  // eraseHookTrust is used as a test here, and it changes its argument, so it works on a copy.
  Value copy = doc;
  std::vector<CodexTablePath> trust;
  return codexHasNuvemoEntry(doc) || codexHasMarketplace(doc) || codexHasPluginEnabled(doc) ||
         eraseHookTrust(copy, trust);
}

// Codex's own commands edit config.toml before the commit does, so the user's file is
// backed up before they run; a file they are about to create is noted as ours, for
// uninstall to delete once nothing else is in it.
base::Status backupBeforeCodexCommands(const Detection* d) {
  // Without a detected config path there is no file to protect.
  if (d == nullptr || d->configPath.empty()) return {};
  auto target = settingsTarget(d->configPath);
  if (!target) return base::fail(target.error());
  auto doc = readCodexConfig(*target);
  if (!doc) return base::fail(doc.error());
  if (!doc->exists) return recordInstall(d->platform, *target, nullptr, Value::object(), {});
  // The flag tells the backup whether the file already has something of ours in it, as opposed to
  // being purely the user's.
  auto backup = backupUserFile(*target, doc->tree && codexCarriesNuvemo(*doc->tree), true);
  if (!backup) return base::fail(backup.error());
  return {};
}

// Codex creates ~/.codex itself but refuses a CODEX_HOME that does not exist, and every
// Codex command here runs with CODEX_HOME set: a first install must create the folder.
base::Status ensureCodexHome() {
  auto dir = codexConfigDir();
  if (!dir) return base::fail(dir.error());
  if (auto st = sys::mkdirAll(*dir, 0700); !st) return base::fail(IOErr(*dir, "mkdir-parent", st.error()));
  return {};
}

bool marketplaceAlreadyAdded(const Detection* d) {
  // Unknown or unreadable counts as not added, so Prepare runs the add.
  if (d == nullptr || d->configPath.empty()) return false;
  auto doc = readCodexConfig(d->configPath);
  return doc && doc->exists && doc->tree && codexHasMarketplace(*doc->tree);
}

}  // namespace

std::shared_ptr<codexWriter> newCodexWriter() { return std::make_shared<codexWriter>(); }

DetectOutcome codexDetector::Detect(const base::Context&) const {
  Detection d;
  d.platform = Platform();
  d.displayName = DisplayName();
  auto path = codexConfigPath();
  // Without a path there is nothing to inspect, and this is not reported as an error.
  if (!path) return DetectOutcome{d, {}};
  d.configPath = *path;
  d.installed = resolveCodexExecutable().has_value();
  auto doc = readCodexConfig(*path);
  // A config that cannot be read still yields the path and the installed flag along with the
  // error.
  if (!doc) return DetectOutcome{d, doc.error()};
  d.configExists = doc->exists;
  if (doc->exists && doc->tree) d.hasNuvemoEntry = codexHasNuvemoEntry(*doc->tree);
  return DetectOutcome{d, {}};
}

// The order matters. The executable and the hook runtime are checked before the disk is touched,
// and the backup precedes the first command that may edit config.toml. Marketplace add, a missing
// plugin folder and a failed hook rewrite stop the install; upgrade, trust and a failed install
// with a cached copy are kept for Verify.
base::Status codexWriter::Prepare(const base::Context& ctx, const Detection* detection) {
  auto exe = resolveCodexExecutable();
  if (!exe) {
    auto e = IOErr("codex", "lookup-cli", exe.error());
    e.hint =
        "Install the Codex desktop app or CLI, then retry. On macOS, nuvcli automatically uses the binary bundled "
        "with ChatGPT.app or Codex.app";
    return base::fail(e);
  }
  if (auto st = assertCodexHookRuntime(ctx); !st) return st;
  if (auto st = ensureCodexHome(); !st) return st;
  if (auto st = backupBeforeCodexCommands(detection); !st) return st;

  // Codex records the marketplace revision its plugin cache was built from only on an
  // upgrade. Without that record its next start re-clones the marketplace and rebuilds the
  // plugin folder, dropping the runtime hook commands and their trust; so a fresh add is
  // followed by an upgrade too.
  if (!marketplaceAlreadyAdded(detection)) {
    if (auto st = addCodexMarketplace(ctx); !st) return st;
  }
  if (auto st = upgradeCodexMarketplace(ctx); !st) upgradeErr_ = st.error();

  auto installed = installCodexPlugin(ctx);
  if (installed) {
    installedPath_ = *installed;
  } else if (detection != nullptr && !detection->configPath.empty()) {
    // A copy from an earlier install can still serve, so the failure is kept in pluginInstallErr_
    // and the remaining steps go on with that folder.
    if (auto cached = findCodexInstalledPath(detection->configPath)) {
      installedPath_ = *cached;
      pluginInstallErr_ = installed.error();
    }
  }
  // The hook rewrite below needs a folder to work on, so having none ends the install with the
  // install command's error.
  if (installedPath_.empty()) return base::fail(installed.error());

  // The rewrite has to come before trust is established, because changed hook commands no longer
  // match the trust Codex holds. With no runtime found, privateRuntimePath_ stays empty and the
  // hooks are left as installed.
  if (auto rt = privateruntime::Resolve(); rt.found) {
    if (auto changed = rewriteCodexHooksRuntime(installedPath_, rt.path); !changed) {
      return base::fail(IOErr(installedPath_, "configure-private-runtime", changed.error()));
    }
    privateRuntimePath_ = rt.path;
  }
  // Not fatal: the user can still trust the hooks by hand, which is what kTrustStep explains.
  if (auto st = codexEstablishHookTrust(ctx, *exe); !st) trustErr_ = st.error();
  if (!privateRuntimePath_.empty()) keepHooksOnRuntime(ctx, *exe);
  return {};
}

// The trust app-server may have run Codex's marketplace sync, which rebuilds the plugin
// folder with Node hook commands whose trust no longer matches. Point them back and trust
// once more; a folder that is rebuilt again is left to the runtime repair.
void codexWriter::keepHooksOnRuntime(const base::Context& ctx, const std::string& exe) {
  // Pass 0 checks and, if the hooks have drifted, rewrites and trusts them. Pass 1 checks again
  // and either returns or records the failure, so there is at most one rewrite and the loop ends.
  for (int attempt = 0;; ++attempt) {
    // A rebuild may put the plugin in a different folder, so an invalid path is looked up again.
    // If that finds nothing the old path stays, and the check below runs against it.
    if (!validateCodexInstalledPath(installedPath_)) {
      auto configPath = codexConfigPath();
      auto found =
          configPath ? findCodexInstalledPath(*configPath) : base::Result<std::string>(base::fail(configPath.error()));
      if (found) installedPath_ = *found;
    }
    auto current = codexHooksUseRuntime(installedPath_, privateRuntimePath_);
    if (current && *current) return;
    Error cause = current ? Error("Codex rebuilt the plugin folder and its hooks no longer start the private runtime")
                          : current.error();
    if (attempt > 0) {
      auto e = IOErr(installedPath_, "verify-hooks", cause);
      e.hint = kRepairHint;
      hookRuntimeErr_ = e;
      return;
    }
    if (auto changed = rewriteCodexHooksRuntime(installedPath_, privateRuntimePath_); !changed) {
      auto e = IOErr(installedPath_, "configure-private-runtime", changed.error());
      e.hint = kRepairHint;
      hookRuntimeErr_ = e;
      return;
    }
    auto st = codexEstablishHookTrust(ctx, exe);
    // The latest attempt replaces the earlier outcome: success clears an old trust error, and
    // failure overwrites it.
    trustErr_ = st ? Error() : st.error();
  }
}

base::Result<WritePlan> codexWriter::Plan(const base::Context&, const std::string& configPath) {
  if (configPath.empty()) return base::fail(output::Invalid("configPath is required", ""));
  auto abs = absPath(configPath);
  if (!abs) return base::fail(IOErr(configPath, "abs-path", abs.error()));
  // Edits go to the file a link points at, while the plan keeps the unresolved path, which Commit
  // needs to place the env file.
  auto target = settingsTarget(*abs);
  if (!target) return base::fail(target.error());
  const std::string& path = *target;
  std::string dir = sys::dirName(path);
  // Planning already creates the parent directory, so a folder that cannot be made fails here and
  // not at commit.
  if (auto st = sys::mkdirAll(dir, 0700); !st) return base::fail(IOErr(dir, "mkdir-parent", st.error()));
  auto doc = readCodexConfig(path);
  if (!doc) return base::fail(doc.error());

  WritePlan plan;
  plan.platform = Platform();
  plan.ConfigPath = *abs;
  plan.WillCreate = !doc->exists;
  Value tree = doc->tree ? *doc->tree : Value::object();
  // Must be read before the trial upsert below, which adds the very entry it looks for.
  plan.WillReplace = codexHasNuvemoEntry(tree);
  // A shape collision would otherwise only surface at commit, after the backend has
  // rotated the host's token.
  if (auto st = upsertCodexEntries(tree, WriteParams{}); !st) return base::fail(shapeCollision(path, st.error()));
  // Commit uses this as a switch for taking a backup and reports the path backupUserFile returns,
  // not this one.
  if (doc->exists) plan.BackupPath = path + "-bak";
  // The env file is written last in Commit, so an unsuitable target is caught now, before the
  // config has been changed.
  if (auto st = checkEnvFileTarget(envPathBeside(*abs)); !st) return base::fail(st.error());
  auto size = sys::statPath(path);
  // The size falls back to 0 when the file cannot be stat'ed, as on a first install. The last
  // argument is true just for an existing file that has no entry of ours yet.
  if (auto st = checkRewritePlan(path, size ? size->size : 0, doc->exists && !plan.WillReplace); !st) {
    return base::fail(st.error());
  }
  Value preview = Value::object();
  preview["marketplace"] = kCodexMarketplace;
  preview["plugin"] = kCodexPluginID;
  preview["mcpServer"] = kCodexMarketplace;
  // The real ID and token are known only at commit, so the preview shows placeholders.
  preview["agentId"] = "agt_<assigned-on-commit>";
  preview["agentToken"] = "nvt_<assigned-on-commit>";
  plan.PreviewEntry = std::move(preview);
  return plan;
}

base::Result<WriteResult> codexWriter::Commit(const base::Context&, const WritePlan* plan, const WriteParams& params) {
  if (plan == nullptr) return base::fail(output::Internal(Error("nil plan")));
  // The plan may be stale by now; a config changed since planning stops the commit before a backup
  // or write.
  if (auto st = assertNoConcurrentChange(*plan); !st) return base::fail(st.error());
  auto target = settingsTarget(plan->ConfigPath);
  if (!target) return base::fail(target.error());
  const std::string& path = *target;
  // Read again, not carried over in the plan, so the edit starts from the file as it is now.
  auto doc = readCodexConfig(path);
  if (!doc) return base::fail(doc.error());
  std::string backup;
  if (doc->exists && !plan->BackupPath.empty()) {
    // Has to run before the tree is moved out of doc below, since the check still reads it.
    auto kept = backupUserFile(path, doc->tree && codexCarriesNuvemo(*doc->tree), true);
    if (!kept) return base::fail(kept.error());
    backup = *kept;
  }
  Value tree = doc->tree ? std::move(*doc->tree) : Value::object();
  if (auto st = upsertCodexEntries(tree, params); !st) return base::fail(shapeCollision(path, st.error()));
  // Built before the config is written, so parameters that give no valid body leave config.toml
  // untouched.
  auto body = buildEnvFileBody(Platform(), params);
  if (!body) return base::fail(output::Internal(body.error()));
  // Names the two tables upsertCodexEntries sets, so the write is told which parts of the file are
  // ours.
  if (auto st = writeCodexConfigEdited(path, *doc, tree, {kCodexServerTable, kCodexPluginTable}, true); !st) {
    return base::fail(st.error());
  }
  // The env file stays in the Codex home, where the token is looked up, not beside a link's target.
  std::string envPath = envPathBeside(plan->ConfigPath);
  if (auto st = writeEnvFile(envPath, *body); !st) return base::fail(IOErr(envPath, "write-env-file", st.error()));

  WriteResult r{Platform(), plan->ConfigPath, backup, !plan->WillReplace, {}};
  // Errors kept by Prepare do not fail the commit, as the files are written by now; they become
  // instructions, and Verify returns them.
  if (trustErr_) r.NextSteps.push_back(kTrustStep);
  if (hookRuntimeErr_) r.NextSteps.push_back(kRepairStep);
  if (privateRuntimePath_.empty()) r.NextSteps.push_back(kDockStep);
  return r;
}

base::Status codexWriter::Verify(const base::Context& ctx, const WriteResult* result) {
  if (result == nullptr) return base::fail(output::Internal(Error("nil result")));
  const std::string& path = result->ConfigPath;
  // Works from a fresh read of the disk, not from what Commit meant to write.
  auto doc = readCodexConfig(path);
  if (!doc) return base::fail(doc.error());
  auto fail = [&](const std::string& cause) { return base::fail(IOErr(path, "verify", Error(cause))); };
  if (!doc->exists) return fail("config file is missing after Commit");
  Value tree = doc->tree ? *doc->tree : Value::object();
  if (!codexHasMarketplace(tree)) return fail(std::string("marketplaces.") + kCodexMarketplace + " missing");
  if (!codexHasPluginEnabled(tree)) return fail("plugins.\"nuvemo@nuvemo\" missing or not enabled");
  if (!codexHasNuvemoEntry(tree)) return fail(std::string("mcp_servers.") + kCodexMarketplace + " missing or empty");
  std::string envPath = envPathBeside(path);
  if (!codexEnvHasToken(envPath))
    return base::fail(IOErr(envPath, "verify", Error("NUVEMO_AGENT_TOKEN missing or empty")));

  std::string installed = installedPath_;
  // A writer that did not run Prepare has no folder in memory, so it is found through the config.
  if (installed.empty()) {
    auto found = findCodexInstalledPath(path);
    if (!found) return base::fail(IOErr(path, "verify-hooks", found.error()));
    installed = *found;
  }
  if (auto st = validateCodexInstalledPath(installed); !st)
    return base::fail(IOErr(installed, "verify-hooks", st.error()));
  // Hooks Codex rebuilt come first: they are what the user is left with.
  for (const Error* kept : {&hookRuntimeErr_, &pluginInstallErr_, &upgradeErr_, &trustErr_}) {
    // The first error set wins, so with both a hook and a trust failure the hook one is returned.
    if (*kept) return base::fail(*kept);
  }
  return codexVerifyHooks(ctx, installed, privateRuntimePath_);
}

base::Result<RemoveResult> codexWriter::Remove(const base::Context& ctx, const std::string& configPath) {
  auto abs = absPath(configPath);
  if (!abs) return base::fail(IOErr(configPath, "abs-path", abs.error()));
  auto target = settingsTarget(*abs);
  if (!target) return base::fail(target.error());
  const std::string& path = *target;
  auto doc = readCodexConfig(path);
  if (!doc) return base::fail(doc.error());
  RemoveResult out{Platform(), *abs, "", false};
  Value tree = doc->tree ? std::move(*doc->tree) : Value::object();
  bool removed = false;
  // Starts with the three fixed tables; eraseHookTrust appends the trust tables it drops, so the
  // later write knows about those too.
  std::vector<CodexTablePath> owned{kCodexPluginTable, kCodexServerTable, kCodexMarketplaceTable};
  if (doc->exists) {
    // `|=` evaluates its right side even when `removed` is already true, so each erase runs; a
    // chain of || would stop at the first hit.
    removed |= eraseFromTable(tree, "plugins", kCodexPluginID);
    removed |= eraseFromTable(tree, "mcp_servers", kCodexMarketplace);
    removed |= eraseFromTable(tree, "marketplaces", kCodexMarketplace);
    removed |= eraseHookTrust(tree, owned);
  }
  std::string envPath = envPathBeside(*abs);
  // With neither an env file nor an entry there is nothing to undo: Removed stays false, and no
  // backup or Codex command runs. Either one alone is enough to go on.
  if (!sys::exists(envPath) && !removed) return out;
  // Loaded before the first change, so an unreadable record stops the removal with everything
  // still in place.
  auto record = installRecord::load(Platform(), path);
  if (!record) return base::fail(record.error());
  if (doc->exists) {
    auto backup = backupUserFile(path, removed, true);
    if (!backup) return base::fail(backup.error());
    // The file is deleted only if the install created it and nothing but empty tables is left. A
    // file the user had before is edited, even if it ends up empty.
    if (record->createdFile() && holdsNoValue(tree)) {
      // A file that is already gone is the wanted result, not a failure.
      if (auto st = sys::removeFile(path); !st && !st.error().is(base::kNotExist)) {
        return base::fail(IOErr(path, "remove-config", st.error()));
      }
    } else if (auto st = writeCodexConfigEdited(path, *doc, tree, owned, false); !st) {
      return base::fail(st.error());
    }
    out.BackupPath = *backup;
  }
  // Forgotten only once the config is dealt with: if that step fails, a retry still knows whether
  // the install created the file.
  if (auto st = record->forget(); !st) return base::fail(IOErr(record->path(), "record-install", st.error()));
  if (auto gone = removeEnvFile(envPath); !gone) return base::fail(gone.error());
  // Comes last, after our own files are cleaned up, and yields no status here, so Removed is set
  // regardless.
  deregisterCodexMarketplace(ctx);
  out.Removed = true;
  return out;
}

}  // namespace nuvemo::plugin
