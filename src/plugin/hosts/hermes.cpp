/*
 * Installs, checks and removes a memory provider for Hermes, which consists of provider files, an
 * env file and the memory.provider setting, all under the folder of config.yaml. Plan checks the
 * targets and takes a snapshot; Commit writes the files and the env file before the config, so the
 * config does not name a provider whose files are missing. Verify then reads the result back.
 * Remove goes the other way, undoing the config with the help of the record Commit made and
 * deleting the files last. Config changes are made to a parsed tree and repeated as line edits,
 * and the two must agree.
 */
#include "plugin/hosts/hermes.h"

#include "core/hermes_home.h"
#include "output/cli_error.h"
#include "plugin/hosts/hermes_config.h"
#include "plugin/toolkit/backup.h"
#include "plugin/toolkit/config_io.h"
#include "plugin/toolkit/env_file.h"
#include "plugin/toolkit/install_record.h"
#include "plugin/toolkit/json_entry_writer.h"
#include "plugin/toolkit/plugin_files.h"
#include "plugin/toolkit/settings.h"
#include "plugin/toolkit/snapshot.h"
#include "sys/files.h"
#include "sys/lookpath.h"

namespace nuvemo::plugin {

using base::Error;
using codec::Value;
using output::IOErr;

namespace {

const std::vector<std::string> kProviderPath{"memory", "provider"};
// An entry under mcp_servers with the provider's name; both Commit and Remove take it out.
const std::vector<std::string> kLegacyServerPath{"mcp_servers", kHermesProviderName};
// The memory provider is one slot: uninstall gives the user's provider back.
const std::vector<ownedSlot> kProviderSlot{{kProviderPath, Value(kHermesProviderName)}};

bool isDirectory(const std::string& path) {
  auto info = sys::statPath(path);
  return info && info->isDir();
}

// A missing level or a value of another type simply means no, so this can be called on any config,
// including an empty one.
bool providerIsNuvemo(const Value& config) {
  const Value* memory = config.find("memory");
  if (memory == nullptr || !memory->isObject()) return false;
  const Value* provider = memory->find("provider");
  return provider != nullptr && provider->isString() && provider->asString() == kHermesProviderName;
}

// Deletes mcp_servers.nuvemo when mcp_servers is a mapping holding it.
bool dropLegacyServer(Value& config) {
  // The return value tells the caller whether a matching line edit is needed. The mcp_servers
  // mapping itself stays, even if it is now empty.
  if (!config.isObject()) return false;
  auto it = config.asObject().find("mcp_servers");
  if (it == config.asObject().end() || !it->second.isObject()) return false;
  return it->second.asObject().erase(kHermesProviderName) > 0;
}

}  // namespace

// Other methods get the home back as the folder of this path, so the config must stay directly
// inside the home.
base::Result<std::string> hermesConfigPath() {
  auto home = core::HermesHome();
  if (!home) return base::fail(home.error());
  return sys::joinPath({*home, "config.yaml"});
}

std::string hermesEnvFilePath(const std::string& home) { return sys::joinPath({home, "nuvemo.env"}); }

std::string hermesProviderDir(const std::string& home) { return sys::joinPath({home, "plugins", kHermesProviderName}); }

// Either half alone is not an installation: files that the config does not select are idle, and a
// selected provider without __init__.py cannot be loaded as a package.
bool hermesProviderInstalled(const std::string& home, const Value& config) {
  return sys::exists(sys::joinPath({hermesProviderDir(home), "__init__.py"})) && providerIsNuvemo(config);
}

DetectOutcome hermesDetector::Detect(const base::Context&) const {
  Detection d;
  d.platform = Platform();
  d.displayName = DisplayName();
  auto path = hermesConfigPath();
  // A home that cannot be resolved is reported as a plain detection with no error.
  if (!path) return DetectOutcome{d, {}};
  d.configPath = *path;
  std::string home = sys::dirName(*path);
  std::string cmd = getenvOr("NUVCLI_HERMES_CMD");
  // Set before the config is read, so a config that fails to parse still comes back with the host
  // marked as found, next to the error.
  d.installed = isDirectory(home) || sys::lookPath(cmd.empty() ? "hermes" : cmd).has_value();
  auto cfg = readHermesConfig(*path);
  if (!cfg) return DetectOutcome{d, cfg.error()};
  d.configExists = cfg->exists;
  d.hasNuvemoEntry = hermesProviderInstalled(home, cfg->tree);
  return DetectOutcome{d, {}};
}

base::Status hermesWriter::CheckAPIBase(const std::string& apiBaseURL) const {
  return requireTokenSafeAPIBase(apiBaseURL, "Hermes");
}

base::Result<WritePlan> hermesWriter::Plan(const base::Context&, const std::string& configPath) {
  auto target = planTargetPath(configPath);
  if (!target) return base::fail(target.error());
  auto cfg = readHermesConfig(*target);
  if (!cfg) return base::fail(cfg.error());
  // Checked while planning, so an unsuitable env file stops the install before Commit has written
  // anything.
  if (auto st = checkEnvFileTarget(hermesEnvFilePath(sys::dirName(*target))); !st) return base::fail(st.error());
  WritePlan plan;
  plan.platform = Platform();
  plan.ConfigPath = *target;
  plan.WillCreate = !cfg->exists;
  plan.WillReplace = hermesProviderInstalled(sys::dirName(*target), cfg->tree);
  // The counterpart of assertNoConcurrentChange, which Commit calls with this plan before its
  // first write.
  if (auto st = recordPlanSnapshot(plan, cfg->exists); !st) return base::fail(st.error());
  Value preview = Value::object();
  preview["memory.provider"] = kHermesProviderName;
  preview["plugins/nuvemo/"] = "<embedded python provider>";
  // Shows placeholders only; no credential enters the preview.
  preview["nuvemo.env"] = "NUVEMO_AGENT_TOKEN=<assigned-on-commit>";
  plan.PreviewEntry = std::move(preview);
  return plan;
}

base::Result<WriteResult> hermesWriter::Commit(const base::Context&, const WritePlan* plan, const WriteParams& params) {
  if (plan == nullptr) return base::fail(output::Internal(Error("nil plan")));
  if (auto st = assertNoConcurrentChange(*plan); !st) return base::fail(st.error());
  const std::string& path = plan->ConfigPath;
  std::string home = sys::dirName(path);

  EmbeddedPluginTarget files{"hermes", sys::joinPath({home, "plugins"}), hermesProviderDir(home), "mkdir-provider",
                             "write-provider-file"};
  if (auto st = writeEmbeddedPlugin(files); !st) return base::fail(st.error());

  std::string envPath = hermesEnvFilePath(home);
  auto env = envVariableLines(params);
  if (!env) return base::fail(IOErr(envPath, "write-nuvemo-env", env.error()));
  if (auto st = writeEnvFile(envPath, *env); !st) return base::fail(IOErr(envPath, "write-nuvemo-env", st.error()));

  // Read afresh, since the plan does not carry the parsed tree. cfg keeps the state before the
  // change for the record, and tree is the copy that gets edited.
  auto cfg = readHermesConfig(path);
  if (!cfg) return base::fail(cfg.error());
  auto backup = commitBackup(*plan, cfg->exists);
  if (!backup) return base::fail(backup.error());
  Value tree = cfg->tree;
  if (auto st = setMemoryProvider(tree, kHermesProviderName); !st) return base::fail(st.error());
  bool dropped = dropLegacyServer(tree);
  // Repeats on the text what was just done to the tree. The legacy entry is removed only if the
  // tree had one, and false is returned as soon as one edit fails.
  std::string text = hermesConfigText(*cfg, tree, [&](YamlLineEditor& ed) {
    return ed.set(kProviderPath, Value(kHermesProviderName)) && (!dropped || ed.remove(kLegacyServerPath));
  });
  // Recorded before the config is written, so a failure here leaves the config as it was. A null
  // old tree stands for a config that did not exist, which is not the same as an empty one.
  if (auto st = recordInstall(Platform(), path, cfg->exists ? &cfg->tree : nullptr, tree, kProviderSlot); !st) {
    return base::fail(st.error());
  }
  if (auto st = writeHermesConfig(path, text); !st) return base::fail(st.error());
  return WriteResult{Platform(), path, *backup, !plan->WillReplace, {}};
}

base::Status hermesWriter::Verify(const base::Context&, const WriteResult* result) {
  if (result == nullptr) return base::fail(output::Internal(Error("nil result")));
  const std::string& path = result->ConfigPath;
  auto cfg = readHermesConfig(path);
  if (!cfg) return base::fail(cfg.error());
  if (!cfg->exists) return base::fail(IOErr(path, "verify", Error("config file missing after Commit")));
  // Uses the same test as Detect and Plan, so an install that passes here is also recognised as
  // present on the next run.
  if (!hermesProviderInstalled(sys::dirName(path), cfg->tree)) {
    return base::fail(
        IOErr(path, "verify", Error("provider not installed: plugins/nuvemo or memory.provider=nuvemo missing")));
  }
  return {};
}

base::Result<RemoveResult> hermesWriter::Remove(const base::Context&, const std::string& configPath) {
  auto abs = absPath(configPath);
  if (!abs) return base::fail(IOErr(configPath, "abs-path", abs.error()));
  const std::string& path = *abs;
  auto cfg = readHermesConfig(path);
  if (!cfg) return base::fail(cfg.error());
  std::string home = sys::dirName(path);
  std::string envPath = hermesEnvFilePath(home);
  std::string providerDir = hermesProviderDir(home);

  auto record = installRecord::load(Platform(), path);
  if (!record) return base::fail(record.error());
  Value tree = cfg->tree;
  // Edits in the order they are made to the tree, so the line edit can repeat them.
  std::vector<treeEdit> edits;
  bool carried = false;
  if (cfg->exists) {
    // Noted before the slots are restored, because afterwards the tree no longer shows that our
    // provider was set. The backup needs to know.
    carried = providerIsNuvemo(tree);
    edits = record->restoreSlots(tree, kProviderSlot);
    // If restoring the slot left our name in place, the key is erased instead. So a recorded
    // earlier provider comes back, and otherwise the setting disappears. The successful check also
    // guarantees that memory is a mapping, which makes at() and asObject() valid.
    if (providerIsNuvemo(tree) && tree.asObject().at("memory").asObject().erase("provider") > 0) {
      edits.push_back({kProviderPath, std::nullopt});
    }
    if (dropLegacyServer(tree)) {
      carried = true;
      edits.push_back({kLegacyServerPath, std::nullopt});
    }
    // Comes last so that it sees the tree after the removals above; its own edits are appended in
    // the same order.
    auto pruned = record->pruneAdded(tree);
    edits.insert(edits.end(), pruned.begin(), pruned.end());
  }
  RemoveResult out{Platform(), path, "", false};
  // With no files and no edits there is nothing to undo, so the config is neither backed up nor
  // rewritten and the result says nothing was removed.
  if (!sys::exists(envPath) && !sys::exists(providerDir) && edits.empty()) return out;
  if (cfg->exists) {
    auto backup = backupUserFile(path, carried, true);
    if (!backup) return base::fail(backup.error());
    // The file is deleted only if the install created it and nothing is left in it; otherwise it
    // is rewritten, even when empty. A file that has vanished meanwhile is fine.
    if (record->createdFile() && emptyTree(tree)) {
      if (auto st = sys::removeFile(path); !st && !st.error().is(base::kNotExist)) {
        return base::fail(IOErr(path, "remove-config", st.error()));
      }
    } else {
      std::string text = hermesConfigText(*cfg, tree, [&](YamlLineEditor& ed) {
        for (const auto& e : edits) {
          // An edit without a value is a removal. The order matters, as a later edit may depend on
          // an earlier one.
          if (!(e.value ? ed.set(e.path, *e.value) : ed.remove(e.path))) return false;
        }
        return true;
      });
      if (auto st = writeHermesConfig(path, text); !st) return base::fail(st.error());
    }
    out.BackupPath = *backup;
  }
  // Dropped only after the config has been dealt with, so a failure before this point keeps the
  // record for a retry. The provider files follow once the config no longer selects them.
  if (auto st = record->forget(); !st) return base::fail(IOErr(record->path(), "record-install", st.error()));
  if (auto st = removePluginTree(providerDir); !st) return base::fail(IOErr(providerDir, "remove-plugin", st.error()));
  if (auto gone = removeEnvFile(envPath); !gone) return base::fail(gone.error());
  out.Removed = true;
  return out;
}

}  // namespace nuvemo::plugin
