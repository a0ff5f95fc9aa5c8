#pragma once
// Drives the integrations for `plugin list`, `plugin install` and `plugin uninstall`. Every local check of a
// host runs before the backend registers its agent, because each registration rotates
// the host's token.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/client.h"
#include "backend/records.h"
#include "base/context.h"
#include "base/error.h"
#include "plugin/registry.h"
#include "plugin/report.h"

namespace nuvemo::sys {
class LockFile;
}

namespace nuvemo::plugin {

struct InstallOptions {
  bool Force = false;
  bool DryRun = false;
};

struct UninstallOptions {
  bool DryRun = false;
  // Closes the platform's open install interval; runs right after a local removal.
  std::function<base::Status(const Platform&)> closeMark;
};

// Asks a yes/no question; a read failure is an error.
using PromptFn = std::function<base::Result<bool>(const std::string& question)>;

struct LocalToken {
  std::string token;
  bool applicable = false;
  base::Error err;
};

inline constexpr std::chrono::seconds dshOperationTimeoutFloor{300};

class Service {
 public:
  Service(std::shared_ptr<backend::Client> cli, std::string apiURL);

  // One entry per registered platform, in sorted order; detection and the backend query
  // of every platform run in parallel. A failed backend query leaves that platform without
  // an agent; the first such failure goes to `agentsErr` when given.
  std::vector<PlatformInfo> List(const base::Context& ctx, base::Error* agentsErr = nullptr) const;
  // Fails only when no platform is given.
  base::Result<InstallReport> Install(const base::Context& ctx, const std::vector<Platform>& platforms,
                                      const InstallOptions& opts, const PromptFn& prompt);

  // Refuses the whole install when a named host's plugin would not accept the API base:
  // no backend call and no file write happens for any of them.
  base::Status CheckAPIBase(const std::vector<Platform>& platforms) const;
  // Per platform: the host's Remove, the install interval closed, then the cloud agent of
  // this machine disconnected; a backend failure after a local removal only warns. Stops
  // before the next platform once ctx is done. Fails only when no platform is given.
  base::Result<UninstallReport> Uninstall(const base::Context& ctx, const std::vector<Platform>& platforms,
                                          const UninstallOptions& opts);
  // The cloud agent registered for the platform on this machine, as listing matches it.
  base::Result<std::optional<backend::Agent>> registeredAgent(const base::Context& ctx, const Platform& platform) const;

  backend::RegisterAgentReq buildRegisterReq(const Platform& platform, const std::string& displayName) const;

  std::shared_ptr<backend::Client> cli;
  std::shared_ptr<registry> reg;
  std::string apiURL;
  std::function<std::string(const Platform&)> machineFn;
  std::function<LocalToken(const Platform&)> localTokenFn;
  std::function<std::string()> hostNameFn;
  // Where the per-host install locks live (the data directory, beside the install marks);
  // empty: installs and uninstalls are not serialised across processes.
  std::string installLockDir;

 private:
  void installOne(const base::Context& ctx, const Platform& platform, const InstallOptions& opts,
                  const PromptFn& prompt, InstallReport& report);
  void uninstallOne(const base::Context& ctx, const Platform& platform, const UninstallOptions& opts,
                    UninstallReport& report);
  void disconnectAgent(const base::Context& ctx, RemovedEntry& entry);
  // Waits for the host's install lock (nothing to wait for without installLockDir); the
  // error is the context's, or an io error naming the lock file.
  base::Status lockHost(const base::Context& ctx, sys::LockFile& lock) const;
};

std::string defaultMachineFn(const Platform& platform);
LocalToken defaultLocalTokenFn(const Platform& platform);

// The host's detection; a detector that reports neither a detection nor an error fails.
base::Result<Detection> detectOne(const Detector& det, const base::Context& ctx);

// The failed entry for any error, its hint extended by `extraHint`.
FailedEntry failedFromWithHint(const Platform& platform, const base::Error& err, const std::string& extraHint);
FailedEntry failedFrom(const Platform& platform, const base::Error& err);

// The lock that serialises plan, registration and commit of one host across processes.
std::string InstallLockPath(const std::string& dir, const Platform& platform);
// Waits for that lock (nothing to wait for with an empty dir); the error is the context's,
// or an io error "lock-install" naming the lock file.
base::Status acquireInstallLock(const base::Context& ctx, const std::string& dir, sys::LockFile& lock);

// At most 32 bytes.
std::string TruncateClientVersion(const std::string& v);

// The context an install runs under and its release function.
std::pair<base::Context, base::Context::CancelFn> installOperationContext(const base::Context& ctx,
                                                                          const std::vector<Platform>& platforms);
// From the base context: the time left until ctx's deadline, but at least 300 s.
std::pair<base::Context, base::Context::CancelFn> dshOperationContext(const base::Context& ctx);

}  // namespace nuvemo::plugin
