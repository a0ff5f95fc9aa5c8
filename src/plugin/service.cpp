/*
 * Lists the host integrations of this machine and installs them, bringing together the registry's
 * detectors and writers, the backend client and the locally stored token. List gives each platform
 * its own thread and slot and merges the slots after the join. Install first checks the API base
 * for the whole request, then sends the platforms one by one through installOne, which records a
 * host's failure in the shared report so that the others still run. Within a host the order is
 * detect, prepare, lock, plan, register, commit, verify. The lock helpers are free functions
 * because runtime repair uses the same locks.
 */
#include "plugin/service.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <thread>

#include "backend/machineid.h"
#include "backend/short_host.h"
#include "backend/transport.h"
#include "base/strings.h"
#include "output/cli_error.h"
#include "plugin/agenttoken/resolve.h"
#include "plugin/toolkit/settings.h"
#include "sys/files.h"
#include "sys/host_name.h"
#include "sys/lock_file.h"

namespace nuvemo::plugin {

using base::Error;

namespace {

// What one List thread finds out about one platform. A thread writes only to the slot at its own
// index, and the vector is not resized while threads run, so no mutex is needed.
struct slot {
  std::optional<Detection> detection;
  Error detectErr;
  std::optional<backend::Agent> agent;
  std::optional<HookState> hooks;
  Error agentsErr;
};

// Compares the token on disk with the prefix the backend reports. Token "abc123" matches prefix
// "abc" and mismatches "xyz". An empty prefix leaves nothing to compare and counts as a match,
// while a failed read or an empty token is unreadable. A platform without local token support
// gives "".
std::string localTokenState(const LocalToken& lt, const std::string& tokenPrefix) {
  if (!lt.applicable) return "";
  if (lt.err || lt.token.empty()) return kTokenUnreadable;
  if (tokenPrefix.empty() || base::startsWith(lt.token, tokenPrefix)) return kTokenMatch;
  return kTokenMismatch;
}

}  // namespace

std::string defaultMachineFn(const Platform& platform) { return backend::machineid::Fingerprint(platform); }

// Keeps "does not apply" apart from "could not be read": an unsupported platform leaves
// `applicable` false, whereas a failed lookup sets it and carries the error.
LocalToken defaultLocalTokenFn(const Platform& platform) {
  if (!agenttoken::Supported(platform)) return LocalToken{};
  auto t = agenttoken::Resolve(platform);
  if (!t) return LocalToken{"", true, t.error()};
  return LocalToken{*t, true, {}};
}

// The three function members start with the real implementations and are public, so a caller can
// replace them. installLockDir stays empty here, which means no locking until a caller sets it.
Service::Service(std::shared_ptr<backend::Client> client, std::string url)
    : cli(std::move(client)),
      reg(DefaultRegistry()),
      apiURL(std::move(url)),
      machineFn(defaultMachineFn),
      localTokenFn(defaultLocalTokenFn),
      hostNameFn(sys::hostName) {}

std::vector<PlatformInfo> Service::List(const base::Context& ctx, Error* agentsErr) const {
  std::vector<Platform> platforms = reg->SupportedPlatforms();
  std::vector<slot> slots(platforms.size());
  std::vector<std::thread> tasks;
  for (size_t i = 0; i < platforms.size(); ++i) {
    // `i` is captured by value because the loop changes it. The rest is captured by reference,
    // which holds because the threads are joined before those locals go out of scope.
    tasks.emplace_back([&, i] {
      const Platform& p = platforms[i];
      slot& s = slots[i];
      if (auto d = reg->detector(p)) {
        DetectOutcome out = d->Detect(ctx);
        s.detection = std::move(out.detection);
        s.detectErr = out.err;
        const auto* inspector = dynamic_cast<const HookInspector*>(d.get());
        // Hooks are inspected only when the detector implements HookInspector and gave a detection
        // without an error; otherwise `hooks` stays unset.
        if (inspector != nullptr && s.detection && !s.detectErr) s.hooks = inspector->InspectHooks(ctx, *s.detection);
      }
      // Runs whatever the detection gave, so a registered agent is still listed when its host is
      // not found locally.
      auto agent = registeredAgent(ctx, p);
      if (!agent) {
        s.agentsErr = agent.error();
      } else {
        s.agent = std::move(*agent);
      }
    });
  }
  for (auto& t : tasks) t.join();
  if (agentsErr != nullptr) {
    // Goes through the slots in platform order after the join, so the reported error is the same
    // whichever thread failed first.
    for (const slot& s : slots) {
      if (s.agentsErr) {
        *agentsErr = s.agentsErr;
        break;
      }
    }
  }

  std::vector<PlatformInfo> out;
  for (size_t i = 0; i < platforms.size(); ++i) {
    const Platform& p = platforms[i];
    slot& s = slots[i];
    Detection d;
    // Without a detection the entry still appears, named by the detector or, failing that, by the
    // platform itself.
    if (s.detection) {
      d = *s.detection;
    } else {
      auto det = reg->detector(p);
      d.platform = p;
      d.displayName = det ? det->DisplayName() : p;
    }
    PlatformInfo info{p,      d.displayName, d.installed, d.configPath, d.hasNuvemoEntry, std::nullopt, std::nullopt,
                      s.hooks};
    if (s.detectErr) {
      output::CLIError ce = output::ClassifyError(s.detectErr);
      info.detectError = DetectErrorItem{ce.type, ce.code, ce.message, ce.hint};
    }
    if (s.agent) {
      const backend::Agent& a = *s.agent;
      // The local token is looked up only for a platform with a registered agent, here on the
      // calling thread, after the parallel part is over.
      info.registeredAgent =
          registeredItem{a.id,        a.tokenPrefix,  a.connectionStatus,
                         a.createdAt, a.lastActiveAt, localTokenState(localTokenFn(p), a.tokenPrefix)};
    }
    out.push_back(std::move(info));
  }
  return out;
}

base::Result<std::optional<backend::Agent>> Service::registeredAgent(const base::Context& ctx,
                                                                     const Platform& platform) const {
  std::string fp = machineFn(platform);
  // Having no client is not an error: the platform just has no known agent. Install, by contrast,
  // fails a host in that case.
  if (!cli) return std::optional<backend::Agent>();
  auto agents = cli->ListAgents(ctx, backend::AgentFilter{platform, fp});
  if (!agents) return base::fail(agents.error());
  if (agents->empty()) return std::optional<backend::Agent>();
  const backend::Agent& first = agents->front();
  // The first record is checked against both filter values again, so an agent of another platform
  // or machine is not taken for this one.
  if (first.platform != platform || first.machineFingerprint != fp) return std::optional<backend::Agent>();
  return std::optional<backend::Agent>(first);
}

base::Result<InstallReport> Service::Install(const base::Context& ctx, const std::vector<Platform>& platforms,
                                             const InstallOptions& opts, const PromptFn& prompt) {
  if (platforms.empty()) {
    return base::fail(output::Invalid("at least one platform is required",
                                      "Pass platform names, e.g. `nuvcli plugin install claude-code`"));
  }
  // Runs before the loop, so one refused platform fails the call as a whole and no report is
  // returned.
  if (auto st = CheckAPIBase(platforms); !st) return base::fail(st.error());
  // One context serves all platforms of the call, and `release` is called only after the last of
  // them.
  auto [opCtx, release] = installOperationContext(ctx, platforms);
  InstallReport report;
  for (const auto& p : platforms) {
    // installOne uses the detector and writer without a null check, so unknown names have to be
    // caught here. They become failed entries and the loop goes on.
    if (!reg->Has(p)) {
      report.failed.push_back(
          FailedEntry{p, failedBody{"invalid_args", 0, "unknown platform " + base::goQuote(p), ""}});
      continue;
    }
    installOne(opCtx, p, opts, prompt, report);
  }
  release();
  return report;
}

base::Status Service::CheckAPIBase(const std::vector<Platform>& platforms) const {
  for (const auto& p : platforms) {
    auto* checker = dynamic_cast<APIBaseChecker*>(reg->writer(p).get());
    // A writer that does not implement APIBaseChecker has no say about the base. The first refusal
    // ends the check.
    if (checker == nullptr) continue;
    if (auto st = checker->CheckAPIBase(apiURL); !st) return st;
  }
  return {};
}

// Handles one host from detection to verification and adds a single entry to the report: failed,
// skipped or installed. The lock is taken before Plan and is held until this method returns, so
// the plan cannot be outdated by another install that uses the same lock directory.
void Service::installOne(const base::Context& ctx, const Platform& platform, const InstallOptions& opts,
                         const PromptFn& prompt, InstallReport& report) {
  auto det = reg->detector(platform);
  auto w = reg->writer(platform);
  auto found = detectOne(*det, ctx);
  if (!found) {
    report.failed.push_back(failedFrom(platform, found.error()));
    return;
  }
  const Detection& d = *found;
  if (!d.installed && !opts.Force) {
    bool proceed = false;
    // Without a prompt the answer is no, and a failed read of the answer counts as no too. `Force`
    // skips the question.
    if (prompt) {
      auto answer = prompt(det->DisplayName() + " not detected on this machine. Continue anyway?");
      proceed = answer && *answer;
    }
    if (!proceed) {
      report.skipped.push_back(SkipEntry{platform, "not detected"});
      return;
    }
  }
  // A dry run leaves out Prepare, the lock, registration and Commit; it only detects and plans.
  if (!opts.DryRun) {
    if (auto* prep = dynamic_cast<Preparer*>(w.get())) {
      if (auto st = prep->Prepare(ctx, &d); !st) {
        report.failed.push_back(failedFrom(platform, st.error()));
        return;
      }
    }
  }
  // Each registration rotates the host's token, so two installs of one host must not
  // interleave: the last token registered has to be the one written.
  sys::LockFile installLock(InstallLockPath(installLockDir, platform));
  if (!opts.DryRun) {
    if (auto st = lockHost(ctx, installLock); !st) {
      report.failed.push_back(failedFrom(platform, st.error()));
      return;
    }
  }
  auto plan = w->Plan(ctx, d.configPath);
  if (!plan) {
    report.failed.push_back(failedFrom(platform, plan.error()));
    return;
  }
  if (opts.DryRun) {
    // The paths come from the real plan, while the ids and the token are placeholders because
    // nothing was registered.
    report.installed.push_back(InstallEntry{
        platform, "agt_<dry-run>", "src_<dry-run>", "nvt_<dry-run>", plan->ConfigPath, plan->BackupPath, {}, {}});
    return;
  }
  auto registration = cli ? cli->RegisterAgent(ctx, buildRegisterReq(platform, det->DisplayName()))
                          : base::Result<backend::RegisterAgentResp>(std::unexpected(Error("no backend client")));
  if (!registration) {
    // Cut off after the backend had the request: it may have rotated the token on disk.
    std::string hint = registration.error().as<backend::RequestSent>() == nullptr
                           ? ""
                           : "Run `nuvcli plugin install " + platform +
                                 "` again: the registration may have reached Nuvemo and rotated this host's "
                                 "previous token";
    report.failed.push_back(failedFromWithHint(platform, registration.error(), hint));
    return;
  }
  // From here on the backend has issued a new token. If Commit fails, the agent exists in the
  // cloud but its token may not be on this host, hence the hint to install again.
  auto res = w->Commit(ctx, &*plan, WriteParams{registration->agentId, registration->agentToken, apiURL});
  if (!res) {
    report.failed.push_back(failedFromWithHint(
        platform, res.error(),
        "Run `nuvcli plugin install " + platform +
            "` again — the next attempt auto-rotates the token via /agents upsert. If Commit keeps failing, "
            "disconnect the stranded cloud agent from the Nuvemo web UI and remove the local config entry manually."));
    return;
  }
  InstallEntry entry{platform,
                     registration->agentId,
                     registration->sourceId,
                     registration->tokenPrefix,
                     res->ConfigPath,
                     res->BackupPath,
                     {},
                     res->NextSteps};
  // Verification is optional and comes after the write, so a failure adds a warning and the host
  // still counts as installed.
  if (auto* ver = dynamic_cast<Verifier*>(w.get())) {
    if (auto st = ver->Verify(ctx, &*res); !st) {
      output::CLIError ce = output::ClassifyError(st.error());
      std::string warning = ce.message;
      if (!ce.hint.empty()) warning += " — " + ce.hint;
      warning +=
          ". Run `nuvcli doctor` to confirm the install is healthy; if it isn't, re-run `nuvcli plugin install " +
          platform + "` to rotate and reapply.";
      entry.warnings.push_back(warning);
    }
  }
  report.installed.push_back(std::move(entry));
}

// The agent's name joins host application and machine, for example "Codex @ mac1" when the short
// host name is "mac1". The fingerprint comes from the same machineFn that registeredAgent filters
// by, which is how a later listing finds this agent again.
backend::RegisterAgentReq Service::buildRegisterReq(const Platform& platform, const std::string& displayName) const {
  return backend::RegisterAgentReq{platform, displayName + " @ " + backend::shortHost(hostNameFn()),
                                   TruncateClientVersion("nuvcli/" + runtimeGOOS()), machineFn(platform)};
}

base::Result<Detection> detectOne(const Detector& det, const base::Context& ctx) {
  // An error wins even if the outcome also holds a detection.
  DetectOutcome found = det.Detect(ctx);
  if (found.err) return base::fail(found.err);
  if (!found.detection) {
    return base::fail(output::Internal(Error("detector for " + det.Platform() + " returned nil result")));
  }
  return std::move(*found.detection);
}

FailedEntry failedFromWithHint(const Platform& platform, const Error& err, const std::string& extraHint) {
  output::CLIError ce = output::ClassifyError(err);
  std::string hint = ce.hint;
  // Hints "A" and "B" become "A — then B". If only one is present it stands alone, and with
  // neither the hint stays empty.
  if (!hint.empty() && !extraHint.empty()) {
    hint += " — then " + extraHint;
  } else if (hint.empty()) {
    hint = extraHint;
  }
  return FailedEntry{platform, failedBody{ce.type, ce.code, ce.message, hint}};
}

FailedEntry failedFrom(const Platform& platform, const Error& err) { return failedFromWithHint(platform, err, ""); }

base::Status Service::lockHost(const base::Context& ctx, sys::LockFile& lock) const {
  return acquireInstallLock(ctx, installLockDir, lock);
}

base::Status acquireInstallLock(const base::Context& ctx, const std::string& dir, sys::LockFile& lock) {
  // Succeeds without touching the lock, so callers need no special case for an empty directory.
  if (dir.empty()) return {};
  // The directory has to exist before the lock file in it can be opened; a failure here skips the
  // acquire and is reported the same way.
  base::Status st = sys::mkdirAll(dir, 0700);
  if (st) st = lock.acquire(ctx);
  if (st) return {};
  Error err = st.error();
  // Context errors are passed on unwrapped because RepairPrivateRuntime tests for them to decide
  // whether to stop. Others are wrapped so that the message names the lock file.
  if (err.is(base::kCancelled) || err.is(base::kDeadlineExceeded)) return base::fail(err);
  return base::fail(output::IOErr(lock.path(), "lock-install", err));
}

// For "/data" and "codex" this gives "/data/plugin_install.codex.lock". Install and repair both
// build the path here; with different names they would no longer exclude each other.
std::string InstallLockPath(const std::string& dir, const Platform& platform) {
  return sys::joinPath({dir, "plugin_install." + platform + ".lock"});
}

// Counts bytes: a 40-byte string keeps its first 32, and one of exactly 32 is unchanged.
std::string TruncateClientVersion(const std::string& v) { return v.size() > 32 ? v.substr(0, 32) : v; }

std::pair<base::Context, base::Context::CancelFn> installOperationContext(const base::Context& ctx,
                                                                          const std::vector<Platform>& platforms) {
  // A single "dsh" in the list puts the whole call under the extended context, other platforms
  // included. Otherwise ctx is used as it is, with a release that does nothing, so Install can
  // call it unconditionally.
  if (std::find(platforms.begin(), platforms.end(), "dsh") != platforms.end()) return dshOperationContext(ctx);
  return {ctx, [] {}};
}

std::pair<base::Context, base::Context::CancelFn> dshOperationContext(const base::Context& ctx) {
  // Derived from the base context rather than from ctx, because a child of ctx could not outlast
  // ctx's own deadline.
  base::Context base = ctx.baseContext();
  if (auto deadline = ctx.deadline()) {
    auto left = *deadline - base::Context::Clock::now();
    // With 20 s left the operation gets 300 s, with 400 s left it keeps 400 s. A deadline already
    // passed gives a negative rest, which is raised to 300 s as well.
    if (left < dshOperationTimeoutFloor) left = dshOperationTimeoutFloor;
    return base.withTimeout(left);
  }
  return base.withCancel();
}

}  // namespace nuvemo::plugin
