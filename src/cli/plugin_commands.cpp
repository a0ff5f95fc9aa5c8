/*
 * Implements the `list` and `install` leaves of the plugin group and the helpers that `uninstall`
 * shares with them. Each handler builds its dependencies, sets a text renderer on the writer, lets
 * plugin::Service do the work and sends the result or the error through that same writer. An
 * install reads the registered agents first, then installs, then records install marks from both
 * results, so the order of these three steps matters. Hosts are reported one by one as installed,
 * skipped or failed, and a single failed host turns the whole run into an error that still carries
 * the three lists.
 */
#include "cli/plugin_commands.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>

#include "backend/client.h"
#include "backend/wire_policy.h"
#include "base/strings.h"
#include "cli/help_sections.h"
#include "core/account.h"
#include "core/install_marks.h"
#include "frame/deps.h"
#include "frame/global_flags.h"
#include "output/cli_error.h"
#include "output/redact.h"
#include "plugin/registry.h"
#include "plugin/render.h"
#include "plugin/report.h"
#include "plugin/service.h"

namespace nuvemo::cli {

namespace {

using plugin::InstallReport;
using plugin::Service;

// Paragraphs are split at blank lines and none is indented, because the manual page would set an
// indented one as a fixed block instead of filling it.
constexpr const char* kInstallLong =
    "Install registers each named Agent with Nuvemo (creating a fresh\nagentToken) and writes the corresponding entry "
    "into the local MCP\nconfig (with a .bak backup).\n\nOrder of operations is deliberate: local pre-checks run "
    "first, so a\nbroken config never triggers a backend rotation that would invalidate\nyour existing token.\n\n"
    "--force proceeds even when the Agent isn't detected on this machine\n(useful when you're scripting ahead of the "
    "install).\n\n--dry-run runs the local pre-check only; it never calls the backend\nand never mutates a file.";

constexpr const char* kInstallExample =
    "  nuvcli plugin install claude-code --format json\n  nuvcli plugin install claude-code openclaw --no-prompt "
    "--format json\n  nuvcli plugin install cursor claude-desktop --format json\n  nuvcli plugin install codex "
    "--format json";

base::Status newList(Invocation& inv) {
  auto built = frame::BuildDeps(inv.ctx);
  frame::Deps& deps = built.deps;
  // The error goes out through deps.Out, so BuildDeps has to supply a writer even when it fails.
  if (built.err) return base::fail(deps.Out->Err(built.err));
  deps.Out->WithTextRenderer(plugin::renderList);
  Service svc(deps.Client, deps.Config->apiBaseURL);
  base::Error agentsErr;
  auto platforms = svc.List(inv.ctx, &agentsErr);
  output::Meta meta;
  meta.count = static_cast<int>(platforms.size());
  // Without this, a refused key or an unreachable backend would look like hosts with no
  // cloud agent; the local rows stay, and the caller can tell the two apart.
  if (agentsErr) {
    std::cerr << output::RedactLogBytes("warning: could not read registered cloud agents: " + agentsErr.text() + "\n");
    // The run still ends as a success: the failure travels in the metadata beside the rows, where
    // a program reading standard output finds it.
    meta.cloudError = output::ClassifyError(agentsErr);
  }
  if (auto st = deps.Out->OK(plugin::listData(platforms), meta); !st) return base::fail(deps.Out->Err(st.error()));
  return {};
}

// The state of a host's cloud agent as it was before the install, copied out because recordMarks
// needs it after the install has run.
struct PriorAgent {
  std::string connectionStatus;
  std::string lastActiveAt;
};

// Takes the installed hosts only; skipped and failed ones keep their marks as they are. A failure
// here is a warning, since the integration is already in place and an error would misreport that.
void recordMarks(const frame::Deps& deps, const InstallReport& report, const std::map<std::string, PriorAgent>& prior) {
  std::string scope = installMarksScope(deps);
  const std::string& dataDir = deps.Config->paths->dataDir;
  for (const auto& e : report.installed) {
    auto it = prior.find(e.platform);
    // The old interval must be closed before the new one is recorded. It ends at the last
    // activity, not now: an agent last active at 10:00 and reinstalled at 15:00 gets 10:00 as its
    // end and 15:00 as its new start, leaving the hours between out of both.
    if (it != prior.end() && it->second.connectionStatus == "disconnected") {
      if (auto st = core::CloseInstallMark(dataDir, scope, e.platform, it->second.lastActiveAt); !st) {
        std::cerr << "warning: could not close install interval for " << e.platform << ": " << st.error().text()
                  << "\n";
      }
    }
    if (auto st = core::RecordInstallMark(dataDir, scope, e.platform, std::chrono::system_clock::now()); !st) {
      std::cerr << "warning: could not record install time for " << e.platform << ": " << st.error().text() << "\n";
    }
  }
}

base::Status completeInstall(const output::Writer& out, const InstallReport& report) {
  output::Meta meta;
  meta.count = static_cast<int>(report.installed.size());
  meta.present = true;
  if (auto st = out.OK(plugin::toValue(report), meta); !st) return base::fail(out.Err(st.error()));
  return {};
}

base::Status newInstall(Invocation& inv) {
  auto built = frame::BuildDeps(inv.ctx);
  frame::Deps& deps = built.deps;
  if (built.err) return base::fail(deps.Out->Err(built.err));
  bool dryRun = inv.cmd->flagBool("dry-run");
  deps.Out->WithTextRenderer(
      [dryRun](std::ostream& out, const codec::Value& data) { return plugin::renderInstall(out, data, dryRun); });

  auto platforms = platformArgs(inv, "install");
  if (!platforms) return base::fail(deps.Out->Err(platforms.error()));
  plugin::InstallOptions opts{inv.cmd->flagBool("force"), dryRun};
  plugin::PromptFn prompt = plugin::buildPrompt(frame::Snapshot().NoPrompt, inv.ctx.baseContext());
  Service svc(deps.Client, deps.Config->apiBaseURL);
  // A dry run skips this check because it sends nothing to the backend; CheckAPIBase below runs in
  // both modes.
  if (auto refused = dryRun ? std::nullopt : backend::refusedAPIBase(deps.Config->apiBaseURL)) {
    return base::fail(deps.Out->Err(*refused));
  }
  if (auto st = svc.CheckAPIBase(*platforms); !st) return base::fail(deps.Out->Err(st.error()));
  svc.installLockDir = deps.Config->paths->dataDir;

  // The agents registered before this install, to close spans of disconnected ones.
  std::map<std::string, PriorAgent> prior;
  // Must run before Install, which registers the agents anew. Without the list `prior` stays
  // incomplete or empty, so some old intervals are not closed, but the install still goes ahead.
  if (!dryRun) {
    base::Error agentsErr;
    for (const auto& info : svc.List(inv.ctx, &agentsErr)) {
      if (info.registeredAgent) {
        prior[info.platform] = PriorAgent{info.registeredAgent->connectionStatus, info.registeredAgent->lastActiveAt};
      }
    }
    if (agentsErr) {
      std::cerr << output::RedactLogBytes(
          "warning: could not read existing agent state before install: " + agentsErr.text() + "\n");
    }
  }

  auto report = svc.Install(inv.ctx, *platforms, opts, prompt);
  if (!report) return base::fail(deps.Out->Err(report.error()));
  // Done before the interruption and failure checks below, so that hosts installed in a run that
  // ends in an error get their marks too.
  if (!dryRun) recordMarks(deps, *report, prior);

  codec::Value detail = codec::Value::object();
  detail["installed"] = plugin::installedList(report->installed);
  detail["skipped"] = plugin::skippedList(report->skipped);
  detail["failed"] = plugin::failedList(report->failed);
  // Checked before the failed list, so an interrupted run is reported as interrupted even when
  // some hosts had failed as well.
  if (inv.ctx.baseContext().done()) {
    // Interrupted (at a question, or between hosts): what was installed stays; say what.
    output::CLIError ce = output::ClassifyError(inv.ctx.baseContext().err());
    ce.detail = std::move(detail);
    return base::fail(deps.Out->Err(ce));
  }
  if (!report->failed.empty()) {
    return base::fail(deps.Out->Err(partialFailure("install", report->failed.size(), platforms->size(), detail)));
  }
  return completeInstall(*deps.Out, *report);
}

}  // namespace

// Install and uninstall both take the scope from here; a different one on either side would make
// uninstall look for marks where install did not put them. An unset key counts as an empty one,
// since a null pointer cannot be passed as a string.
std::string installMarksScope(const frame::Deps& deps) {
  const char* key = std::getenv("NUVCLI_API_KEY");
  return core::AccountScope(key == nullptr ? "" : key, core::ReadAccountID(deps.Config->paths->AccountFile()));
}

// Checks for emptiness only: " codex " becomes "codex", "  " is refused, and unknown names or
// repeats pass through in the order given. The first empty one stops the run before any host is
// touched.
base::Result<std::vector<plugin::Platform>> platformArgs(const Invocation& inv, const std::string& verb) {
  std::vector<plugin::Platform> platforms;
  for (const auto& arg : inv.args) {
    std::string p(base::trimSpace(arg));
    if (p.empty()) {
      return base::fail(output::Invalid(
          "platform name is empty", "Pass a registered platform name, e.g. `nuvcli plugin " + verb + " claude-code`"));
    }
    platforms.push_back(std::move(p));
  }
  return platforms;
}

// `verb` is put into the sentence as it is, so it must be a plain infinitive: 1, 3 and "install"
// give "1 of 3 platform(s) failed to install". The hint sends the reader to `failed`, so `detail`
// must hold a list under that key.
output::CLIError partialFailure(const std::string& verb, size_t failed, size_t total, codec::Value detail) {
  output::CLIError ce = output::Conflict(
      std::to_string(failed) + " of " + std::to_string(total) + " platform(s) failed to " + verb, std::move(detail));
  ce.hint = "See error.detail.failed for per-platform reasons; retry that platform alone";
  return ce;
}

Flag boolFlag(std::string name, std::string usage) {
  Flag f;
  f.name = std::move(name);
  f.kind = FlagKind::Bool;
  f.usage = std::move(usage);
  return f;
}

void addPluginLeaves(Command& plugin) {
  auto list = std::make_unique<Command>();
  list->use = "list";
  list->shortHelp = "List local AI Agents and their Nuvemo registration state";
  list->handler = newList;
  // The group takes ownership here and the local pointer is empty afterwards, so a command must be
  // fully set up before it is added.
  plugin.addCommand(std::move(list));

  auto install = std::make_unique<Command>();
  install->use = "install <platform> [<platform>...]";
  install->shortHelp = "Register and install the Nuvemo MCP plugin for one or more Agents";
  install->longHelp = kInstallLong;
  install->example = kInstallExample;
  install->args = minimumArgs(1);
  install->handler = newInstall;
  install->helpSections = {platformsSection()};
  install->argCompletions = plugin::DefaultRegistry()->SupportedPlatforms();
  install->addFlag(boolFlag("force", "proceed even when the target Agent is not detected on this machine"));
  install->addFlag(boolFlag("dry-run", "run the local pre-check only; do not call the backend or mutate any file"));
  plugin.addCommand(std::move(install));
  addUninstallCommand(plugin);
}

}  // namespace nuvemo::cli
