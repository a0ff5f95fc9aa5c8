#pragma once
// Asks Codex, through its app-server, to trust the Nuvemo plugin's lifecycle hooks with
// the hashes Codex itself reports, then reads the hook list again to confirm.
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "plugin/hosts/codex/codex_apprpc.h"

namespace nuvemo::plugin {

// One hook as Codex describes it in hooks/list.
struct codexHookMetadata {
  std::string Key;
  std::string EventName;
  std::optional<std::string> PluginID;
  std::string CurrentHash;
  std::string TrustStatus;
};

// sessionStart, userPromptSubmit, stop, preCompact.
extern const std::vector<std::string> codexExpectedHookEvents;

// The working directory as a one-element list; empty when it cannot be determined.
std::vector<std::string> codexHooksListCwds();
// Every hook of the Nuvemo plugin, each command handler on its own, those of
// codexExpectedHookEvents first in that order; fails naming an expected event without one.
base::Result<std::vector<codexHookMetadata>> codexListNuvemoHooks(const base::Context& ctx,
                                                                  codexAppServerClient& client);
// initialize, initialized, hooks/list and, when needed, config/batchWrite and hooks/list.
base::Status codexEstablishHookTrustWithClient(const base::Context& ctx, codexAppServerClient& client);
// The flow over a fresh app-server; failures are "io" errors with the manual-trust hint.
base::Status codexEstablishHookTrust(const base::Context& ctx, const std::string& executable);

// initialize, initialized and hooks/list: fails naming every Nuvemo hook Codex does not trust.
base::Status codexCheckHookTrustWithClient(const base::Context& ctx, codexAppServerClient& client);
// The check over a fresh app-server; plain errors, with the server's standard error.
base::Status codexCheckHookTrust(const base::Context& ctx, const std::string& executable);

}  // namespace nuvemo::plugin
