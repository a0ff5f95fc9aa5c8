// `plugin uninstall` on the service: the local removal first, because it is what the user
// asked for and must stand even when the backend cannot be reached afterwards.
#include <sstream>

#include "base/strings.h"
#include "output/cli_error.h"
#include "plugin/service.h"
#include "plugin/toolkit/settings.h"
#include "sys/lock_file.h"

namespace nuvemo::plugin {

using base::Error;

namespace {

constexpr const char* kNotDetected = "not detected";
constexpr const char* kNothingToRemove = "nothing to remove";

// Collects what a writer says on the notice stream while it removes, so its "warning: "
// lines also reach the report; everything is passed on to the stream afterwards.
class NoticeCapture {
 public:
  // The current writer is saved before it is replaced. The replacement refers to this object,
  // which is why it cannot be copied and must put the old writer back before it goes away.
  NoticeCapture() : saved_(configNoticeWriter) {
    configNoticeWriter = [this]() -> std::ostream& { return buf_; };
  }
  ~NoticeCapture() { release(); }
  NoticeCapture(const NoticeCapture&) = delete;
  NoticeCapture& operator=(const NoticeCapture&) = delete;

  // An empty saved_ marks the capture as finished, so the destructor's call after an explicit
  // release does nothing and the text is not printed twice.
  std::vector<std::string> release() {
    std::vector<std::string> warnings;
    if (!saved_) return warnings;
    // Restored before printing, as the text would otherwise go back into the buffer.
    configNoticeWriter = saved_;
    saved_ = nullptr;
    std::string text = buf_.str();
    configNoticeWriter() << text << std::flush;
    for (const auto& line : base::split(text, "\n")) {
      // Nine characters are the length of the prefix: "warning: file kept" is reported as "file
      // kept".
      if (base::startsWith(line, "warning: ")) warnings.push_back(line.substr(9));
    }
    return warnings;
  }

 private:
  std::function<std::ostream&()> saved_;
  std::ostringstream buf_;
};

std::string backendReason(const Error& err) { return output::ClassifyError(err).message; }

std::vector<std::string> nextStepsOf(Writer* w) {
  if (auto* advisor = dynamic_cast<UninstallAdvisor*>(w)) return advisor->UninstallNextSteps();
  return {};
}

}  // namespace

// Fails as a whole only for an empty platform list. Trouble with one platform goes into the report
// and the others still get their turn; a cancelled context ends the loop, and platforms not
// reached appear nowhere in the report.
base::Result<UninstallReport> Service::Uninstall(const base::Context& ctx, const std::vector<Platform>& platforms,
                                                 const UninstallOptions& opts) {
  if (platforms.empty()) {
    return base::fail(output::Invalid("at least one platform is required",
                                      "Pass platform names, e.g. `nuvcli plugin uninstall claude-code`"));
  }
  UninstallReport report;
  report.dryRun = opts.DryRun;
  for (const auto& p : platforms) {
    if (ctx.done()) break;
    if (!reg->Has(p)) {
      report.failed.push_back(
          FailedEntry{p, failedBody{"invalid_args", 0, "unknown platform " + base::goQuote(p), ""}});
      continue;
    }
    uninstallOne(ctx, p, opts, report);
  }
  return report;
}

// Each way out adds exactly one entry for the platform, to failed, skipped or removed; keep that
// when adding a return.
void Service::uninstallOne(const base::Context& ctx, const Platform& platform, const UninstallOptions& opts,
                           UninstallReport& report) {
  // An install of this host in another process finishes before the removal looks at its
  // files, so its entry and token are either not written yet or removed here.
  sys::LockFile installLock(InstallLockPath(installLockDir, platform));
  // A dry run does not wait for the lock, since it stops before the removal.
  if (!opts.DryRun) {
    if (auto st = lockHost(ctx, installLock); !st) {
      report.failed.push_back(failedFrom(platform, st.error()));
      return;
    }
  }
  auto w = reg->writer(platform);
  auto found = detectOne(*reg->detector(platform), ctx);
  if (!found) {
    report.failed.push_back(failedFrom(platform, found.error()));
    return;
  }
  const Detection& d = *found;
  // An entry left behind by a host that is no longer installed still gets removed. An installed
  // host with a config path but no detected entry also passes, because outside a dry run the
  // writer has the last word on whether there is something to remove.
  if (!d.hasNuvemoEntry && (!d.installed || d.configPath.empty())) {
    report.skipped.push_back(SkipEntry{platform, kNotDetected});
    return;
  }
  if (opts.DryRun) {
    if (!d.hasNuvemoEntry) {
      report.skipped.push_back(SkipEntry{platform, kNothingToRemove});
      return;
    }
    // Judged from the detection alone, so the backup path, the disconnected agent and the warnings
    // stay empty.
    report.removed.push_back(RemovedEntry{platform, d.configPath, "", "", {}, nextStepsOf(w.get())});
    return;
  }

  NoticeCapture notices;
  auto res = w->Remove(ctx, d.configPath);
  // Released before the result is checked, so that the notices reach the stream after a failed
  // removal as well; the report carries the warnings only when something was removed.
  std::vector<std::string> warnings = notices.release();
  if (!res) {
    report.failed.push_back(failedFrom(platform, res.error()));
    return;
  }
  if (!res->Removed) {
    report.skipped.push_back(SkipEntry{platform, kNothingToRemove});
    return;
  }
  RemovedEntry entry{platform, res->ConfigPath, res->BackupPath, "", std::move(warnings), nextStepsOf(w.get())};
  if (opts.closeMark) {
    // The files are already changed at this point, so a failure here becomes a warning and the
    // entry still counts as removed.
    if (auto st = opts.closeMark(platform); !st) {
      entry.warnings.push_back("could not close install interval for " + platform + ": " + st.error().text());
    }
  }
  // Must run before the entry is moved into the report, as it adds warnings and the agent's id to
  // it.
  disconnectAgent(ctx, entry);
  report.removed.push_back(std::move(entry));
}

void Service::disconnectAgent(const base::Context& ctx, RemovedEntry& entry) {
  const std::string manual = " — the local removal stands; disconnect the agent from the Nuvemo web UI";
  auto agent = registeredAgent(ctx, entry.platform);
  if (!agent) {
    entry.warnings.push_back("could not look up the cloud agent for " + entry.platform + ": " +
                             backendReason(agent.error()) + manual);
    return;
  }
  // No registered agent, or one already disconnected, leaves nothing to do and gives no warning;
  // disconnectedAgent stays empty, as it names only an agent this call disconnected.
  if (!*agent || (*agent)->connectionStatus == "disconnected") return;
  const std::string& id = (*agent)->id;
  if (auto st = cli->DisconnectAgent(ctx, id); !st) {
    entry.warnings.push_back("could not disconnect cloud agent " + id + ": " + backendReason(st.error()) + manual);
    return;
  }
  entry.disconnectedAgent = id;
}

}  // namespace nuvemo::plugin
