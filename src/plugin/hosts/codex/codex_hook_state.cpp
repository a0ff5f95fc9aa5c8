// How the Nuvemo hooks in Codex's plugin cache stand. Codex rebuilds the plugin folder
// whenever its marketplace moves on, which puts the hooks back on Node and voids their
// trust; the listing looks at the files, Verify asks Codex itself.
#include "output/cli_error.h"
#include "plugin/hosts/codex/codex.h"
#include "plugin/hosts/codex/codex_cli.h"
#include "plugin/hosts/codex/codex_hook_trust.h"
#include "plugin/privateruntime/runtime.h"

namespace nuvemo::plugin {

using codec::Value;

namespace {

constexpr const char* kRepairRuntimeHint =
    "Run `nuvcli plugin repair-runtime` to point the Nuvemo hooks at the private runtime and trust them again";
constexpr const char* kManualTrustHint =
    "Start a new Codex session, open `/hooks`, and review and trust the Nuvemo lifecycle hooks";
constexpr const char* kReinstallHint = "Run `nuvcli plugin install codex` again";

// Trust entries Codex keeps in config.toml for the Nuvemo plugin's hooks.
size_t trustedNuvemoHooks(const Value& doc) {
  const Value* hooks = doc.isObject() ? doc.find("hooks") : nullptr;
  const Value* state = hooks != nullptr && hooks->isObject() ? hooks->find("state") : nullptr;
  if (state == nullptr || !state->isObject()) return 0;
  // The colon ends the plugin ID, so a key such as `nuvemo@nuvemo:x` counts and `nuvemo@nuvemo2:x`
  // does not.
  const std::string prefix = std::string(kCodexPluginID) + ":";
  size_t n = 0;
  for (const auto& [key, entry] : state->asObject()) {
    if (!key.starts_with(prefix) || !entry.isObject()) continue;
    const Value* hash = entry.find("trusted_hash");
    // Only the presence of a hash is checked here, not whether it fits the hook files as they are
    // now; codexVerifyHooks gets that answer from Codex.
    if (hash != nullptr && hash->isString() && !hash->asString().empty()) ++n;
  }
  return n;
}

}  // namespace

// The checks run from the most basic to the most specific and the first failure is the one
// reported: a plugin folder must exist, then its hooks must start the private runtime, then trust
// is counted. Neither Codex nor its app-server is started.
HookState codexHookState(const std::string& configPath, const Value& doc) {
  auto installed = findCodexInstalledPath(configPath);
  if (!installed) return HookState{kHookMissing, installed.error().text(), kReinstallHint};
  auto rt = privateruntime::Resolve();
  // Without a private runtime there is no path to compare the hooks with, so this step is skipped
  // and only trust decides.
  if (rt.found) {
    auto onRuntime = codexHooksUseRuntime(*installed, rt.path);
    if (!onRuntime) return HookState{kHookMissing, onRuntime.error().text(), kReinstallHint};
    if (!*onRuntime) {
      return HookState{kHookOffRuntime,
                       "the Nuvemo hooks in " + *installed + " do not start the private runtime " + rt.path +
                           ": Codex rebuilt the plugin folder",
                       kRepairRuntimeHint};
    }
  }
  size_t trusted = trustedNuvemoHooks(doc);
  // The count is held against the four expected events, so three entries give "3 of 4" and four or
  // more pass.
  if (trusted < codexExpectedHookEvents.size()) {
    return HookState{kHookUntrusted,
                     "Codex holds trust for " + std::to_string(trusted) + " of " +
                         std::to_string(codexExpectedHookEvents.size()) + " Nuvemo lifecycle hooks",
                     rt.found ? kRepairRuntimeHint : kManualTrustHint};
  }
  return HookState{kHookOK, "", ""};
}

// No value means that no verdict is possible, not that the hooks are fine: Nuvemo is not
// configured, or the config is missing, unreadable or not valid TOML.
std::optional<HookState> codexDetector::InspectHooks(const base::Context&, const Detection& d) const {
  if (!d.hasNuvemoEntry || d.configPath.empty()) return std::nullopt;
  auto doc = readCodexConfig(d.configPath);
  if (!doc || !doc->tree) return std::nullopt;
  return codexHookState(d.configPath, *doc->tree);
}

// An empty `runtimePath` means the hooks are not expected on the private runtime, so the file
// check is skipped and the hints point to manual trust. The file check comes first because it is
// local, while the trust check has to find Codex and start its app-server.
base::Status codexVerifyHooks(const base::Context& ctx, const std::string& installedPath,
                              const std::string& runtimePath) {
  auto fail = [&](const std::string& path, const base::Error& cause, const char* hint) {
    auto e = output::IOErr(path, "verify-hooks", cause);
    e.hint = hint;
    return base::fail(e);
  };
  if (!runtimePath.empty()) {
    auto onRuntime = codexHooksUseRuntime(installedPath, runtimePath);
    if (!onRuntime) return fail(installedPath, onRuntime.error(), kReinstallHint);
    if (!*onRuntime) {
      return fail(installedPath, base::Error("the Nuvemo hooks no longer start the private runtime"),
                  kRepairRuntimeHint);
    }
  }
  auto exe = resolveCodexExecutable();
  if (!exe) return fail("codex", exe.error(), kManualTrustHint);
  if (auto st = codexCheckHookTrust(ctx, *exe); !st) {
    // With a private runtime the repair command can restore trust as well; without one the user
    // has to do it in Codex.
    return fail("codex app-server", st.error(), runtimePath.empty() ? kManualTrustHint : kRepairRuntimeHint);
  }
  return {};
}

}  // namespace nuvemo::plugin
