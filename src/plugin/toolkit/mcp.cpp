#include "plugin/toolkit/mcp.h"

#include <unistd.h>

#include <cerrno>

#include "core/defaults.h"
#include "output/cli_error.h"
#include "plugin/toolkit/config_io.h"
#include "plugin/privateruntime/runtime.h"
#include "plugin/toolkit/settings.h"
#include "plugin/toolkit/snapshot.h"
#include "plugin/toolkit/tree_nav.h"
#include "sys/files.h"

namespace nuvemo::plugin {

using base::Error;
using codec::Value;
using output::IOErr;

std::string npxCommand() { return runtimeGOOS() == "windows" ? "npx.cmd" : "npx"; }

MCPCommand memoryMCPCommand() {
  auto rt = privateruntime::Resolve();
  if (rt.found) return MCPCommand{rt.path, {"mcp"}};
  return MCPCommand{npxCommand(), {"-y", kMemoryMCPPackage}};
}

Value buildEntry(const std::string& apiBaseURL, const std::string& agentID, const std::string& agentToken) {
  MCPCommand cmd = memoryMCPCommand();
  Value entry = Value::object();
  entry["command"] = cmd.command;
  entry["args"] = Value::strings(cmd.args);
  Value& env = entry["env"];
  env["NUVEMO_API_BASE"] = apiBaseURL;
  env["NUVEMO_AGENT_ID"] = agentID;
  env["NUVEMO_AGENT_TOKEN"] = agentToken;
  return entry;
}

Error shapeCollisionError(const std::string& configPath, const Error& cause) {
  return output::Invalid("config at " + configPath + " has a shape collision under mcp.*: " + cause.text(),
                         "Fix the config file's shape manually (an mcp.* path collides with an unexpected "
                         "non-object value), then retry install");
}

mcpWriter::mcpWriter(plugin::Platform platform, std::vector<std::string> serversPath)
    : platform_(std::move(platform)), serversPath_(std::move(serversPath)) {}

std::shared_ptr<mcpWriter> newMCPWriter(plugin::Platform platform, std::vector<std::string> serversPath) {
  return std::make_shared<mcpWriter>(std::move(platform), std::move(serversPath));
}

base::Result<WritePlan> mcpWriter::Plan(const base::Context&, const std::string& configPath) {
  if (configPath.empty()) return base::fail(output::Invalid("configPath is required", ""));
  auto abs = absPath(configPath);
  if (!abs) return base::fail(IOErr(configPath, "abs-path", abs.error()));
  const std::string& path = *abs;
  if (auto st = refuseSymlink(path); !st) return base::fail(st.error());
  std::string dir = sys::dirName(path);
  if (auto st = sys::mkdirAll(dir, 0700); !st) return base::fail(IOErr(dir, "mkdir-parent", st.error()));
  // The commit replaces the file through a temporary beside it; find out now, before the
  // backend rotates the token, whether that can work.
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    return base::fail(IOErr(dir, "check-writable", base::pathError("access", dir, errno)));
  }
  auto doc = readConfig(path);
  if (!doc) return base::fail(doc.error());

  WritePlan plan;
  plan.platform = platform_;
  plan.ConfigPath = path;
  plan.WillCreate = !doc->exists;
  Value tree = doc->tree ? *doc->tree : Value::object();
  plan.WillReplace = nestedMcpServersHasEntry(tree, serversPath_, kMemoryServerKey);
  // A shape collision would only surface at commit, after registration; refuse it here.
  if (auto st = ensureServersMap(tree, serversPath_); !st) return base::fail(shapeCollisionError(path, st.error()));
  if (doc->exists) {
    plan.BackupPath = path + "-bak";
    if (auto info = sys::statPath(path)) {
      plan.SnapshotModTime = info->mtimeNs;
      plan.SnapshotSize = static_cast<int64_t>(info->size);
    }
  }
  plan.PreviewEntry = buildEntry(core::kDefaultAPIBaseURL, "agt_<assigned-on-commit>", "nvt_<assigned-on-commit>");
  return plan;
}

base::Result<WriteResult> mcpWriter::Commit(const base::Context&, const WritePlan* plan, const WriteParams& params) {
  if (plan == nullptr) return base::fail(output::Internal(Error("nil plan")));
  if (auto st = assertNoConcurrentChange(*plan); !st) return base::fail(st.error());
  const std::string& path = plan->ConfigPath;
  auto doc = readConfig(path);
  if (!doc) return base::fail(doc.error());
  std::string backup;
  if (doc->exists && !plan->BackupPath.empty()) {
    if (auto st = writeBackupCopy(path, plan->BackupPath); !st) return base::fail(st.error());
    backup = plan->BackupPath;
  }
  Value tree = doc->tree ? std::move(*doc->tree) : Value::object();
  Value entry = buildEntry(params.APIBaseURL, params.AgentID, params.AgentToken);
  if (auto st = nestedMcpUpsertEntry(tree, serversPath_, kMemoryServerKey, std::move(entry)); !st) {
    return base::fail(shapeCollisionError(path, st.error()));
  }
  if (auto st = writeConfigAtomic(path, tree, true); !st) return base::fail(st.error());
  return WriteResult{platform_, path, backup, !plan->WillReplace, {}};
}

base::Result<RemoveResult> mcpWriter::Remove(const base::Context&, const std::string& configPath) {
  auto abs = absPath(configPath);
  if (!abs) return base::fail(IOErr(configPath, "abs-path", abs.error()));
  const std::string& path = *abs;
  auto doc = readConfig(path);
  if (!doc) return base::fail(doc.error());
  RemoveResult out{platform_, path, "", false};
  if (!doc->exists || !doc->tree || !nestedMcpServersHasEntry(*doc->tree, serversPath_, kMemoryServerKey)) return out;
  auto backup = backupFile(path, true);
  if (!backup) return base::fail(backup.error());
  nestedMcpDeleteEntry(*doc->tree, serversPath_, kMemoryServerKey);
  if (auto st = writeConfigAtomic(path, *doc->tree, false); !st) return base::fail(st.error());
  out.BackupPath = *backup;
  out.Removed = true;
  return out;
}

DetectOutcome detectMCPFile(const plugin::Platform& platform, const std::string& displayName,
                            const base::Result<std::string>& configPath,
                            const std::function<bool(const std::string&)>& installed,
                            const std::vector<std::string>& serversPath) {
  Detection d;
  d.platform = platform;
  d.displayName = displayName;
  if (!configPath) return DetectOutcome{d, {}};
  d.installed = installed(*configPath);
  d.configPath = *configPath;
  auto doc = readConfig(*configPath);
  if (!doc) return DetectOutcome{d, doc.error()};
  d.configExists = doc->exists;
  if (doc->exists && doc->tree) d.hasNuvemoEntry = nestedMcpServersHasEntry(*doc->tree, serversPath, kMemoryServerKey);
  return DetectOutcome{d, {}};
}

}  // namespace nuvemo::plugin
