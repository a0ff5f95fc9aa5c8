#pragma once
// What the Codex integration asks of Codex itself, always through its command-line tool:
// finding the tool and its config directory, the marketplace and plugin commands, the
// plugin cache, and pointing the plugin's hook commands at the private runtime.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace nuvemo::plugin {

inline constexpr const char* kCodexMarketplace = "nuvemo";
inline constexpr const char* kCodexMarketplaceSource = "Quorvane-AI/Nuvemo";
inline constexpr const char* kCodexPluginID = "nuvemo@nuvemo";
inline constexpr int codexHookNodeMinMajor = 18;
// How long a Codex CLI child's output pipes are waited for after it ends.
inline constexpr std::chrono::seconds codexCLIWaitDelay{30};

// The Codex binaries bundled with the ChatGPT and Codex desktop apps, system-wide first.
std::vector<std::string> codexAppBundleCandidates(const std::string& home);
// NUVCLI_CODEX_CMD alone when set; else `codex` on PATH; else, on macOS, the first
// executable candidate.
base::Result<std::string> resolveCodexExecutableFromCandidates(const std::string& goos,
                                                               const std::vector<std::string>& candidates);
base::Result<std::string> resolveCodexExecutable();

// NUVCLI_CODEX_CONFIG_DIR, else CODEX_HOME (both trimmed), else ~/.codex.
base::Result<std::string> codexConfigDir();
base::Result<std::string> codexConfigPath();
// Codex's working copy of the nuvemo marketplace under a config directory.
std::string codexMarketplaceRootPath(const std::string& configDir);

// `env` with NAME=value replacing the first entry of that name in place (later duplicates
// dropped), or appended when there is none.
std::vector<std::string> envWithValue(std::vector<std::string> env, std::string_view name, std::string_view value);
// This process's environment with CODEX_HOME pointing at codexConfigDir.
base::Result<std::vector<std::string>> codexCommandEnv();

// Trimmed, line feeds as "; ", at most the last 200 bytes behind "…", "(no output)" if empty.
std::string trimForHint(std::string_view text);

// A shell word that runs `path` verbatim: double-quoted when no character in it means
// anything to a shell inside double quotes, else single-quoted.
std::string shellQuote(std::string_view path);

// The plugin's hooks need the private runtime (probed) or Node 18 or newer.
base::Status assertCodexHookRuntime(const base::Context& ctx);

base::Status addCodexMarketplace(const base::Context& ctx);
base::Status upgradeCodexMarketplace(const base::Context& ctx);
// Succeeds too when Codex holds nothing of the marketplace any more.
base::Status removeCodexMarketplace(const base::Context& ctx);
// Removal that only warns on standard error, then deletes the marketplace working copy.
void deregisterCodexMarketplace(const base::Context& ctx);

// `codex plugin add nuvemo@nuvemo --json`: the absolute, validated installedPath.
base::Result<std::string> installCodexPlugin(const base::Context& ctx);
// The folder holds hooks/hooks.json and bin/hook.mjs as files.
base::Status validateCodexInstalledPath(const std::string& path);
// The newest valid version under <config dir>/plugins/cache/nuvemo/nuvemo.
base::Result<std::string> findCodexInstalledPath(const std::string& configPath);
// Points every Nuvemo command hook at `<runtime> hook <event>`; true when the file changed.
base::Result<bool> rewriteCodexHooksRuntime(const std::string& installedPath, const std::string& runtimePath);
// Every Nuvemo command hook already starts `<runtime> hook <event>`.
base::Result<bool> codexHooksUseRuntime(const std::string& installedPath, const std::string& runtimePath);

}  // namespace nuvemo::plugin
