/*
 * Repoints host configs that already hold the Nuvemo MCP entry at the installed private runtime,
 * without adding an entry where none exists. RepairPrivateRuntime finds and probes the runtime,
 * then takes the install lock of one host after the other and calls that host's repair function. A
 * repair reads the config into a value tree, looks up the entry, compares it with the wanted form
 * and writes only on a difference. The Codex repair goes on to the hook commands and their trust.
 * Outcomes are collected as items of one report, which toValue turns into a codec value.
 */
#include "plugin/runtime_repair.h"

#include <functional>

#include "plugin/hosts/claude_desktop.h"
#include "plugin/hosts/codex/codex.h"
#include "plugin/hosts/codex/codex_cli.h"
#include "plugin/hosts/codex/codex_hook_trust.h"
#include "plugin/privateruntime/runtime.h"
#include "plugin/service.h"
#include "plugin/toolkit/config_io.h"
#include "plugin/toolkit/mcp.h"
#include "plugin/toolkit/settings.h"
#include "sys/files.h"
#include "sys/lock_file.h"

namespace nuvemo::plugin {

using codec::Object;
using codec::RecordBuilder;
using codec::Value;

namespace {

// The object member `key`, or nullptr.
Value* objectMember(Value& parent, std::string_view key) {
  // Both the parent and the member must be objects: a scalar or array in the way gives nullptr, so
  // callers treat it like a missing key and leave the file alone.
  if (!parent.isObject()) return nullptr;
  auto it = parent.asObject().find(key);
  return it != parent.asObject().end() && it->second.isObject() ? &it->second : nullptr;
}

// Sets just these two keys, so other settings in the entry stay. The result is the form
// mcpEntryUsesPrivateRuntime accepts, which is why a second run finds nothing to change.
void pointAtRuntime(Value& entry, const std::string& runtimePath) {
  entry["command"] = runtimePath;
  entry["args"] = Value::array({"mcp"});
}

}  // namespace

Value toValue(const RuntimeRepairReport& r) {
  codec::Array items;
  for (const auto& it : r.items) {
    items.push_back(RecordBuilder()
                        .add("Platform", "platform", it.platform)
                        .opt("ConfigPath", "configPath", it.configPath)
                        .add("Repaired", "repaired", it.repaired)
                        .opt("Message", "message", it.message)
                        .build());
  }
  return RecordBuilder()
      .add("RuntimePath", "runtimePath", r.runtimePath)
      .add("Items", "items", Value(std::move(items)))
      .build();
}

bool mcpEntryUsesPrivateRuntime(const Value& entry, const std::string& runtimePath) {
  // Types are tested before values are read, so a hand-edited entry with a number as command, or
  // with args such as ["mcp", "x"], simply counts as not current and gets rewritten.
  const Value* cmd = entry.find("command");
  const Value* args = entry.find("args");
  return cmd != nullptr && cmd->isString() && cmd->asString() == runtimePath && args != nullptr && args->isArray() &&
         args->asArray().size() == 1 && args->asArray()[0].isString() && args->asArray()[0].asString() == "mcp";
}

// Early exits return the item with `repaired` still false and the reason in `message`, so the
// caller needs no separate error path.
RuntimeRepairItem repairJSONMCPRuntime(const plugin::Platform& platform, const std::string& configPath,
                                       const std::vector<std::string>& serversPath, const std::string& runtimePath) {
  RuntimeRepairItem item{platform, configPath, false, ""};
  auto doc = readConfig(configPath);
  if (!doc) {
    item.message = doc.error().text();
    return item;
  }
  if (!doc->exists) {
    item.message = "config is absent";
    return item;
  }
  // An existing file without a parsed tree gets a default Value, and the lookup below then ends in
  // the "absent" message.
  Value tree = doc->tree ? std::move(*doc->tree) : Value();
  // `servers` and later `entry` point into `tree`, so editing the entry changes the document that
  // is written out below. `tree` must not be moved or replaced in between.
  Value* servers = &tree;
  for (const auto& key : serversPath) {
    // Once a level is missing the pointer stays null for the remaining keys.
    if (servers != nullptr) servers = objectMember(*servers, key);
  }
  Value* entry = servers != nullptr ? objectMember(*servers, kMemoryServerKey) : nullptr;
  if (entry == nullptr) {
    item.message = "Nuvemo MCP entry is absent";
    return item;
  }
  if (mcpEntryUsesPrivateRuntime(*entry, runtimePath)) {
    item.message = "already current";
    return item;
  }
  pointAtRuntime(*entry, runtimePath);
  if (auto st = writeFileThroughLink(configPath, jsonMarshalIndent(tree) + "\n", 0600); !st) {
    item.message = st.error().text();
    return item;
  }
  item.repaired = true;
  return item;
}

// Works in three steps: config entry, hook commands, hook trust. A failed step does not undo the
// earlier ones; a rerun finds those already current and continues from there.
RuntimeRepairItem repairCodexRuntime(const base::Context& ctx, const std::string& configPath,
                                     const std::string& runtimePath) {
  RuntimeRepairItem item{"codex", configPath, false, ""};
  auto doc = readCodexConfig(configPath);
  if (!doc) {
    item.message = doc.error().text();
    return item;
  }
  if (!doc->exists) {
    item.message = "config is absent";
    return item;
  }
  Value tree = doc->tree ? std::move(*doc->tree) : Value::object();
  Value* servers = objectMember(tree, "mcp_servers");
  Value* entry = servers != nullptr ? objectMember(*servers, kCodexMarketplace) : nullptr;
  if (entry == nullptr) {
    item.message = "Nuvemo MCP entry is absent";
    return item;
  }
  bool rewrote = false;
  if (!mcpEntryUsesPrivateRuntime(*entry, runtimePath)) {
    pointAtRuntime(*entry, runtimePath);
    if (auto st = writeCodexConfigEdited(configPath, *doc, tree, {kCodexServerTable}, true); !st) {
      item.message = st.error().text();
      return item;
    }
    // Kept apart from item.repaired because the hook step can still fail after the config is on
    // disk.
    rewrote = true;
  }
  auto installed = findCodexInstalledPath(configPath);
  // A failed path lookup is turned into the hook step's own error, so both kinds of failure end in
  // the one branch below.
  base::Result<bool> hooksChanged = installed ? rewriteCodexHooksRuntime(*installed, runtimePath)
                                              : base::Result<bool>(std::unexpected(installed.error()));
  if (!hooksChanged) {
    item.repaired = rewrote;
    item.message = "MCP repaired; Hook cache not repaired: " + hooksChanged.error().text();
    return item;
  }
  item.repaired = rewrote || *hooksChanged;
  item.configPath = sys::cleanPath(configPath);
  // Hooks already on the runtime may still lack Codex's trust (an earlier trust step that
  // failed), which the listing sends the user here to fix.
  bool trustOnly = !item.repaired && codexHookState(configPath, tree).state == kHookUntrusted;
  // With the entry and hooks current but the hooks untrusted, `trustOnly` is true and the run goes
  // on to the trust step instead of stopping here.
  if (!item.repaired && !trustOnly) {
    item.message = "already current";
    return item;
  }
  // Changed hook commands have new hashes, so their trust is gone until Codex is asked again.
  auto exe = resolveCodexExecutable();
  // An executable that cannot be resolved counts as a failed trust step, not as a failed repair.
  base::Status trusted = exe ? codexEstablishHookTrust(ctx, *exe) : base::Status(std::unexpected(exe.error()));
  // Here no file was changed, so `repaired` reflects the trust alone. In the other case it is
  // already true, and a trust failure only adds a message.
  if (trustOnly) {
    item.repaired = trusted.has_value();
    if (!trusted) item.message = "Hook trust not restored; restart Codex and review /hooks: " + trusted.error().text();
    return item;
  }
  if (!trusted) item.message = "MCP and Hook repaired; restart Codex and review /hooks: " + trusted.error().text();
  return item;
}

base::Result<RuntimeRepairReport> RepairPrivateRuntime(const base::Context& ctx, const std::string& lockDir) {
  auto rt = privateruntime::Resolve();
  // Both runtime checks come before the first host is touched, so no config is pointed at a
  // runtime that is missing or fails its probe.
  if (!rt.found) return base::fail("Nuvemo private runtime is not installed");
  if (auto st = privateruntime::Probe(ctx, rt.path); !st) return base::fail(st.error());

  RuntimeRepairReport report;
  report.runtimePath = rt.path;
  // Each host is edited under its install lock, so an install running meanwhile never
  // sees its freshly written token overwritten by the copy read here.
  auto locked = [&](const Platform& platform, const std::function<RuntimeRepairItem()>& repair) -> base::Status {
    // The lock object lives until the lambda returns, so it spans the whole repair() call, from
    // reading the config to writing it.
    sys::LockFile lock(InstallLockPath(lockDir, platform));
    if (auto st = acquireInstallLock(ctx, lockDir, lock); !st) {
      // An ended context stops the run, since the next host would wait on the same context. Other
      // lock failures become this host's item and return success, so the next host still gets its
      // turn.
      if (st.error().is(base::kCancelled) || st.error().is(base::kDeadlineExceeded)) return st;
      report.items.push_back(RuntimeRepairItem{platform, "", false, st.error().text()});
      return {};
    }
    report.items.push_back(repair());
    return {};
  };
  base::Status st = locked("claude-desktop", [&] {
    auto path = claudeDesktopConfigPath();
    if (!path) return RuntimeRepairItem{"claude-desktop", "", false, path.error().text()};
    return repairJSONMCPRuntime("claude-desktop", *path, {"mcpServers"}, rt.path);
  });
  if (st) {
    st = locked("codex", [&] {
      auto path = codexConfigPath();
      if (!path) return RuntimeRepairItem{"codex", "", false, path.error().text()};
      return repairCodexRuntime(ctx, *path, rt.path);
    });
  }
  if (!st) return base::fail(st.error());
  return report;
}

}  // namespace nuvemo::plugin
