// `plugin uninstall`: asks once on a terminal, then lets the service take each host's
// integration out, close its install interval and disconnect its cloud agent.
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <optional>

#include "backend/client.h"
#include "cli/help_sections.h"
#include "cli/plugin_commands.h"
#include "core/install_marks.h"
#include "frame/global_flags.h"
#include "plugin/registry.h"
#include "plugin/render.h"
#include "plugin/report.h"
#include "plugin/service.h"

namespace nuvemo::cli {

namespace {

// The line breaks are part of the text: the help is wrapped by hand, and an empty line starts a
// new paragraph.
constexpr const char* kUninstallLong =
    "Uninstall takes the Nuvemo integration out of each named Agent's local\n"
    "config (with a -bak backup), closes the Agent's install interval and\n"
    "disconnects the cloud agent registered for it on this machine.\n\n"
    "The local removal comes first and always stands: when the backend\n"
    "cannot be reached afterwards, the Agent gets a warning, not a failure.\n"
    "An Agent without a Nuvemo entry is skipped.\n\n"
    "On a terminal it asks once, listing what will be removed; --yes or\n"
    "--no-prompt answers for you (required without a terminal).\n\n"
    "--dry-run shows what would be removed; it never calls the backend\n"
    "and never mutates a file.";

constexpr const char* kUninstallExample =
    "  nuvcli plugin uninstall claude-desktop\n"
    "  nuvcli plugin uninstall cursor codex --yes --format json\n"
    "  nuvcli plugin uninstall claude-code --dry-run\n"
    "  nuvcli plugin uninstall kimicode --no-prompt --format json";

// The skip reason that appears in the report for a host the user chose to keep.
constexpr const char* kDeclined = "declined at the prompt";

// "Remove the Nuvemo integration from:\n  Codex — /path\n…Continue?"
std::string confirmationQuestion(const plugin::Service& svc, const plugin::UninstallReport& preview) {
  std::string q = "Remove the Nuvemo integration from:\n";
  for (const auto& e : preview.removed) {
    // A platform without a detector is shown under its plain identifier, so the question still
    // names each host that would lose its entry.
    auto det = svc.reg->detector(e.platform);
    q += "  " + (det ? det->DisplayName() : e.platform) + " — " + e.configPath + "\n";
  }
  return q + "Continue?";
}

// Nothing is removed unless the user agreed: --yes, --no-prompt, or a yes on a terminal.
// A no gives the report of what was left alone, every planned host skipped as declined.
base::Result<std::optional<plugin::UninstallReport>> confirm(const Invocation& inv, plugin::Service& svc,
                                                             const std::vector<plugin::Platform>& platforms) {
  // An empty optional means go ahead, a report means the user declined, and an error means the
  // question could not be put or was interrupted. The caller has to tell these three apart.
  if (inv.cmd->flagBool("yes") || frame::Snapshot().NoPrompt) return std::nullopt;
  // NoPrompt was handled above, so false is passed here; an empty function then means there is no
  // terminal to ask on.
  plugin::PromptFn prompt = plugin::buildPrompt(false, inv.ctx.baseContext());
  if (!prompt) {
    return base::fail(
        output::Invalid("refusing to uninstall without confirmation: standard input is not a terminal",
                        "Pass --yes to confirm, e.g. `nuvcli plugin uninstall " + platforms.front() + " --yes`"));
  }
  // A dry run finds out what would go, with no callback for closing marks, so asking the question
  // changes nothing.
  auto planned = svc.Uninstall(inv.ctx, platforms, plugin::UninstallOptions{true, nullptr});
  if (!planned) return base::fail(planned.error());
  // With nothing to remove there is nothing to agree to. The real run follows and reports the
  // skipped and failed hosts itself.
  if (planned->removed.empty()) return std::nullopt;
  auto answer = prompt(confirmationQuestion(svc, *planned));
  // An interruption at the question is an error, not a no. A prompt that fails for another reason
  // falls through and counts as declined, so removal needs an explicit yes.
  if (!answer && inv.ctx.baseContext().done()) return base::fail(answer.error());
  if (answer && *answer) return std::nullopt;
  plugin::UninstallReport declined;
  // Planned removals come first, followed by the hosts the preview had skipped for reasons of
  // their own. With codex planned and cursor skipped, a no lists codex as declined and then cursor
  // with its original reason.
  for (const auto& e : planned->removed) declined.skipped.push_back(plugin::SkipEntry{e.platform, kDeclined});
  declined.skipped.insert(declined.skipped.end(), planned->skipped.begin(), planned->skipped.end());
  declined.failed = planned->failed;
  return declined;
}

base::Status newUninstall(Invocation& inv) {
  auto built = frame::BuildDeps(inv.ctx);
  frame::Deps& deps = built.deps;
  if (built.err) return base::fail(deps.Out->Err(built.err));
  deps.Out->WithTextRenderer(plugin::renderUninstall);

  auto platforms = platformArgs(inv, "uninstall");
  if (!platforms) return base::fail(deps.Out->Err(platforms.error()));
  const bool dryRun = inv.cmd->flagBool("dry-run");
  plugin::Service svc(deps.Client, deps.Config->apiBaseURL);
  // A dry run removes nothing, so it needs no consent and also works without a terminal.
  if (!dryRun) {
    auto declined = confirm(inv, svc, *platforms);
    if (!declined) return base::fail(deps.Out->Err(declined.error()));
    // The outer result was checked above; this tests the optional inside it. Declining is a normal
    // outcome, so the report goes out as a success and the note goes to standard error, away from
    // the data.
    if (*declined) {
      std::cerr << "Uninstall declined: nothing was removed.\n";
      if (auto st = deps.Out->OK(plugin::toValue(**declined)); !st) return base::fail(deps.Out->Err(st.error()));
      return {};
    }
  }
  svc.installLockDir = deps.Config->paths->dataDir;

  plugin::UninstallOptions opts{dryRun, nullptr};
  // In a dry run closeMark stays null, so no install interval is touched.
  if (!dryRun) {
    const std::string scope = installMarksScope(deps);
    const std::string dataDir = deps.Config->paths->dataDir;
    // The scope and directory are captured by value, so the callback does not depend on these
    // locals. The time is taken at each call, which gives every host its own end instead of one
    // shared by the whole run.
    opts.closeMark = [scope, dataDir](const plugin::Platform& p) {
      return core::CloseInstallMark(dataDir, scope, p, core::FormatMarkTime(std::chrono::system_clock::now()));
    };
  }
  auto report = svc.Uninstall(inv.ctx, *platforms, opts);
  if (!report) return base::fail(deps.Out->Err(report.error()));

  // Built before the two error exits because both attach it: the caller learns which hosts are
  // done even when the run as a whole fails.
  codec::Value detail = codec::Value::object();
  detail["removed"] = plugin::removedList(report->removed);
  detail["skipped"] = plugin::skippedList(report->skipped);
  detail["failed"] = plugin::failedList(report->failed);
  if (inv.ctx.done()) {
    // What was removed before the interruption stays removed; say what that was.
    output::CLIError ce = output::ClassifyError(inv.ctx.err());
    ce.detail = detail;
    return base::fail(deps.Out->Err(ce));
  }
  // One failed host makes the run an error, though the removals listed beside it stand. The total
  // counts the arguments as given, so a platform named twice counts twice.
  if (!report->failed.empty()) {
    return base::fail(deps.Out->Err(partialFailure("uninstall", report->failed.size(), platforms->size(), detail)));
  }
  output::Meta meta;
  // Counts removals only, so a run in which each host was skipped reports 0. In a dry run these
  // are the planned ones.
  meta.count = static_cast<int>(report->removed.size());
  if (auto st = deps.Out->OK(plugin::toValue(*report), meta); !st) return base::fail(deps.Out->Err(st.error()));
  return {};
}

}  // namespace

void addUninstallCommand(Command& plugin) {
  auto cmd = std::make_unique<Command>();
  cmd->use = "uninstall <platform> [<platform>...]";
  cmd->shortHelp = "Remove the Nuvemo MCP plugin from one or more Agents";
  cmd->longHelp = kUninstallLong;
  cmd->example = kUninstallExample;
  // At least one argument is required before the handler runs; confirm relies on this when it
  // takes platforms.front() for its hint.
  cmd->args = minimumArgs(1);
  cmd->handler = newUninstall;
  cmd->helpSections = {platformsSection()};
  cmd->argCompletions = plugin::DefaultRegistry()->SupportedPlatforms();
  cmd->addFlag(boolFlag("yes", "remove without asking for confirmation"));
  cmd->addFlag(boolFlag("dry-run", "show what would be removed; do not call the backend or mutate any file"));
  plugin.addCommand(std::move(cmd));
}

}  // namespace nuvemo::cli
