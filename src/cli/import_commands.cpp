#include "cli/import_commands.h"

#include "cli/import_prepare.h"
#include "cli/import_run.h"
#include "cli/import_upload.h"
#include "cli/import_view.h"
#include "importer/items.h"
#include "importer/platforms.h"
#include "output/cli_error.h"
#include "output/list_envelope.h"

namespace nuvemo::cli {

namespace {

constexpr const char* kScanLong =
    "Scan walks the per-platform session folders and lists every session found,\n"
    "with its path, date, message and tool counts and status. Nothing is uploaded.\n\n"
    "Local sessions may contain secrets or personal data: a privacy notice is shown\n"
    "with every preview; review the list before running `conversations run`.\n\n"
    "Sessions already recorded as submitted for this account show the status\n"
    "\"submitted\" with --detail and are counted in the summary (new, already\n"
    "submitted, unsupported) and in the TOTAL line; unlike `run`, scan never drops them.\n\n"
    "Platforms whose folders are missing are announced explicitly, never shown as\n"
    "silently empty. --path overrides the scan root of one platform.";

constexpr const char* kScanExample =
    "  nuvcli import conversations scan\n"
    "  nuvcli import conversations scan claude-code codex\n"
    "  nuvcli import conversations scan --format json";

constexpr const char* kRunLong =
    "Run scans local sessions and uploads them to the Nuvemo agent memory. Each\n"
    "platform writes under its own identity (its per-platform nvt token).\n\n"
    "Upload is synchronous by default: each session is added in sync batches and\n"
    "flushed at the end, so extraction has been triggered when a session reports\n"
    "done. This is slower than a fire-and-forget upload, but results are visible in\n"
    "the memory view as soon as each session completes. A status of\n"
    "extraction_pending means the upload landed but extraction was deferred\n"
    "upstream. Very large sessions may need a higher --timeout; each session gets\n"
    "at least a 5-minute budget.\n\n"
    "--async switches to the offline bulk channel for large background imports:\n"
    "every batch is sent with offline set and acknowledged as queued at once. There\n"
    "is no flush on this channel; extraction is eventually consistent upstream (up\n"
    "to 24 hours) and memories appear progressively. The queued acknowledgement is\n"
    "durable: the server derives an idempotency key for each batch from its\n"
    "content, so re-running an interrupted import replays the landed batches\n"
    "instead of duplicating them.\n\n"
    "Sessions already marked submitted are dropped before --limit picks the N most\n"
    "recent, so a previously imported session never uses up the limit; the drop is\n"
    "summarised in one line on stderr. --force disables the drop and re-uploads\n"
    "everything.\n\n"
    "In an interactive terminal a preview table and the privacy notice are shown\n"
    "before the confirmation prompt. In CI or other non-interactive use, pass\n"
    "--no-prompt with an explicit --platform scope.\n\n"
    "Flags:\n"
    "  --dry-run      scan and print preview; do not upload\n"
    "  --platform     platforms to include (default: all)\n"
    "  --since        only include sessions updated on or after YYYY-MM-DD\n"
    "  --until        hermes only: import sessions that ended before YYYY-MM-DD\n"
    "  --limit        upload at most the N most recent sessions\n"
    "  --force        re-upload even sessions already marked submitted\n"
    "  --no-prompt    skip interactive confirmation (requires --platform)\n"
    "  --path         override scan root: platform=path (repeatable)\n"
    "  --exclude      Exclude a specific session by path (repeatable; use the path shown in scan).\n"
    "  --detail       list every session instead of the grouped summary\n"
    "  --async        submit through the offline bulk channel\n"
    "  --jobs         sessions uploaded at once: auto (the default) adds sessions while the\n"
    "                 backend acknowledges more and halves them when it refuses or fails;\n"
    "                 1 to 32 fixes the number (1 = one after another)";

constexpr const char* kRunExample =
    "  nuvcli import conversations run\n"
    "  nuvcli import conversations run --platform claude-code --dry-run\n"
    "  nuvcli import conversations run --platform claude-code --no-prompt\n"
    "  nuvcli import conversations run --platform claude-code --no-prompt --async";

Flag flag(std::string name, FlagKind kind, std::string usage) {
  Flag f;
  f.name = std::move(name);
  f.kind = kind;
  f.usage = std::move(usage);
  return f;
}

base::Status scanConversations(Invocation& inv) {
  auto built = frame::BuildDeps(inv.ctx);
  frame::Deps& deps = built.deps;
  if (built.err) return base::fail(deps.Out->Err(built.err));
  PrepareOptions opts{inv.cmd->flagString("since"), inv.cmd->flagString("until"), inv.cmd->flagBool("no-counts")};
  auto prep = prepareImport(inv, deps, opts);
  if (!prep) return base::fail(deps.Out->Err(prep.error()));

  auto items = importer::LimitItems(std::move(prep->items), static_cast<int>(inv.cmd->flagInt("limit")));
  ScanView view = buildScanView(prep->report, items);
  bool detail = inv.cmd->flagBool("detail");
  deps.Out->WithTextRenderer([&view, detail](std::ostream& out, const codec::Value&) -> base::Status {
    renderConversationScan(out, view, detail);
    return {};
  });
  output::Meta meta;
  meta.count = static_cast<int>(items.size());
  // Sessions are printed one at a time, never as one tree.
  auto row = [&items](size_t i) { return toValue(scanItemView(items[i])); };
  if (auto st =
          output::writeListEnvelope(*deps.Out, toValue(view, codec::Value::array()), "items", items.size(), row, meta);
      !st) {
    return base::fail(deps.Out->Err(st.error()));
  }
  return {};
}

}  // namespace

std::unique_ptr<Command> newConversationsScan() {
  auto scan = std::make_unique<Command>();
  scan->use = "scan [platform...]";
  scan->shortHelp = "Preview local agent sessions that can be imported (no upload)";
  scan->longHelp = kScanLong;
  scan->example = kScanExample;
  scan->handler = scanConversations;
  scan->argCompletions = importer::knownPlatforms();
  scan->addFlag(flag("platform", FlagKind::StringSlice, "platforms to scan (default: all)")).completions =
      importer::knownPlatforms();
  scan->addFlag(
      flag("path", FlagKind::StringSlice, "override scan root: platform=path (e.g. claude-code=/custom/dir)"));
  scan->addFlag(flag("detail", FlagKind::Bool, "list every session instead of the grouped summary"));
  scan->addFlag(flag("since", FlagKind::String, "only preview sessions updated on or after YYYY-MM-DD"));
  scan->addFlag(flag("until", FlagKind::String,
                     "hermes only: import sessions that ended before YYYY-MM-DD (cold-start upper bound)"));
  scan->addFlag(flag("limit", FlagKind::Int,
                     "preview at most the N most recent sessions (0 = unlimited; applied after --since)"));
  scan->addFlag(flag("no-counts", FlagKind::Bool,
                     "skip parsing each session; much faster, but message/tool counts are 0 and unreadable sessions "
                     "are not filtered out"));
  return scan;
}

std::unique_ptr<Command> newConversationsRun() {
  auto run = std::make_unique<Command>();
  run->use = "run [platform...]";
  run->shortHelp = "Upload discovered agent sessions to Nuvemo memory";
  run->longHelp = kRunLong;
  run->example = kRunExample;
  run->handler = runConversations;
  run->addFlag(flag("dry-run", FlagKind::Bool, "scan and print preview; do not upload"));
  run->argCompletions = importer::knownPlatforms();
  run->addFlag(flag("platform", FlagKind::StringSlice, "platforms to include (default: all)")).completions =
      importer::knownPlatforms();
  run->addFlag(flag("since", FlagKind::String, "only include sessions updated on or after YYYY-MM-DD"));
  run->addFlag(flag("until", FlagKind::String,
                    "hermes only: import sessions that ended before YYYY-MM-DD (cold-start upper bound)"));
  run->addFlag(flag("limit", FlagKind::Int,
                    "upload at most the N most recent sessions (0 = unlimited; applied after --since and after "
                    "dropping previously-imported sessions)"));
  run->addFlag(flag("force", FlagKind::Bool,
                    "re-upload even sessions already marked submitted (also skips the pre-limit drop)"));
  run->addFlag(flag("no-prompt", FlagKind::Bool, "skip interactive confirmation (requires --platform)"));
  run->addFlag(flag("path", FlagKind::StringSlice, "override scan root: platform=path (repeatable)"));
  run->addFlag(flag("exclude", FlagKind::StringSlice,
                    "exclude a session by full path or filename (repeatable; matches the path or filename shown in "
                    "scan)"));
  run->addFlag(flag("detail", FlagKind::Bool, "list every session instead of the grouped summary"));
  run->addFlag(flag("async", FlagKind::Bool,
                    "submit through the offline bulk channel (queued acknowledgement, no flush, eventual "
                    "extraction)"));
  Flag jobs = flag("jobs", FlagKind::Int,
                   "sessions uploaded at once: auto adapts to how fast the backend acknowledges, 1 to 32 fixes it "
                   "(1 = one after another)");
  jobs.word = kAutoJobs;
  jobs.value->s = kAutoJobs;
  jobs.defaultText = kAutoJobs;
  jobs.completions = {kAutoJobs};
  run->addFlag(std::move(jobs));
  return run;
}

void addConversationLeaves(Command& conversations) {
  conversations.addCommand(newConversationsScan());
  conversations.addCommand(newConversationsRun());
}

}  // namespace nuvemo::cli
