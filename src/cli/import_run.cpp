/*
 * Carries one import of local sessions from the flags to the exit status. The helpers decide who
 * may run unattended, which paths are excluded and what happens to sessions already imported;
 * runConversations calls them in turn and narrows a single item list step by step. Checks on the
 * arguments come before the scan, and the list is final before it is shown, confirmed or uploaded,
 * so the user agrees to what is sent. After the upload loop the import state is saved first, and
 * only then are interruption, a failed save and failed sessions turned into errors, in that order.
 */
#include "cli/import_run.h"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <map>
#include <set>

#include "backend/wire_policy.h"
#include "base/strings.h"
#include "cli/import_prepare.h"
#include "cli/import_upload.h"
#include "cli/import_view.h"
#include "cli/progress_line.h"
#include "frame/deps.h"
#include "frame/global_flags.h"
#include "importer/items.h"
#include "importer/platforms.h"
#include "importer/scanner.h"
#include "importer/service.h"
#include "importer/uploader.h"
#include "output/cli_error.h"
#include "plugin/render.h"
#include "sys/files.h"

namespace nuvemo::cli {

namespace {

using importer::Item;

// An interrupted run is not a success: it says how far it got.
output::CLIError interruptedError(const UploadTally& t, size_t total) {
  // The skipped count is only in the detail, so the figures in the message can add up to less than
  // the total.
  codec::Value detail = codec::Value::object();
  detail["uploaded"] = t.uploaded;
  detail["failed"] = t.failed;
  detail["skipped"] = t.skipped;
  detail["notAttempted"] = t.notAttempted;
  detail["total"] = static_cast<int64_t>(total);
  return output::Cancelled(fmt::format("import cancelled: {} uploaded, {} failed, {} not attempted of {} session(s)",
                                       t.uploaded, t.failed, t.notAttempted, total),
                           std::move(detail));
}

// A yes/no question on the terminal: end of input is no; an interrupt ends the wait at
// once with the context's error.
base::Result<bool> askOnTerminal(const base::Context& ctx, const std::string& question) {
  // An empty prompt function means there is nothing to ask with, which counts as no.
  plugin::PromptFn ask = plugin::buildPrompt(false, ctx);
  if (!ask) return false;
  auto answer = ask(question);
  // A missing answer has two causes, and the context tells them apart: if it is done, the wait was
  // interrupted and the caller must stop; otherwise the input ended and the answer is no.
  if (!answer) {
    if (ctx.done()) return base::fail(ctx.err());
    return false;
  }
  return *answer;
}

}  // namespace

std::string summaryLine(const UploadTally& t, size_t previouslyImported, uint64_t bytesSent,
                        std::chrono::steady_clock::duration took) {
  // Sessions removed before the upload loop are unknown to the tally, so they are added here: 2
  // skipped in the loop and 5 previously imported read as "7 skipped".
  return fmt::format("import finished: {} uploaded, {} skipped, {} failed, {} sent in {}\n", t.uploaded,
                     t.skipped + previouslyImported, t.failed, humanBytes(bytesSent), humanDuration(took));
}

base::Status runConversationsGuard(const RunGuardInput& in) {
  // A dry run or a terminal passes without a look at the platforms. Without either, both
  // --no-prompt and at least one named platform are needed, and the two errors below say which is
  // lacking.
  if (in.DryRun || in.IsTTY) return {};
  if (in.NoPrompt) {
    if (!in.Platforms.empty()) return {};
    return base::fail(output::Invalid("--no-prompt requires an explicit platform scope (e.g. --platform claude-code) "
                                      "to prevent accidental bulk import in CI",
                                      "")
                          .toError());
  }
  return base::fail(output::Invalid("non-interactive session detected; use --no-prompt with an explicit platform "
                                    "scope (e.g. --platform claude-code) to run without a TTY",
                                    "")
                        .toError());
}

ExcludeResult applyExcludePaths(std::vector<Item> items, const std::vector<std::string>& dropped,
                                const std::vector<std::string>& excludes) {
  ExcludeResult r;
  // With nothing to exclude, the items pass through in their order and the other lists stay empty.
  if (excludes.empty()) {
    r.kept = std::move(items);
    return r;
  }
  // File names are counted over the kept and the dropped sessions together, before anything is
  // removed. With /a/s.jsonl among the items and /b/s.jsonl dropped, s.jsonl counts 2, so the bare
  // name is ambiguous although only one of them could be uploaded.
  std::map<std::string, int> baseCount;
  for (const auto& it : items) baseCount[sys::baseName(it.Path)]++;
  for (const auto& p : dropped) baseCount[sys::baseName(p)]++;

  std::vector<bool> matched(excludes.size(), false), collided(excludes.size(), false);
  // Tests a path against each exclude value without stopping at the first hit, so that two values
  // naming the same session are both marked as matched and neither is reported as a mistake.
  auto excludedBy = [&](const std::string& path) {
    std::string base = sys::baseName(path);
    bool hit = false;
    for (size_t i = 0; i < excludes.size(); ++i) {
      std::string v(base::trimSpace(excludes[i]));
      // A blank value excludes nothing and is later listed as unmatched.
      if (v.empty()) continue;
      if (v == path) {
        matched[i] = hit = true;
      } else if (sys::baseName(v) == base) {
        // Only the last part of the value is compared here, and it counts only if a single session
        // bears that name. The lookup finds an entry because the tested paths come from the two
        // lists counted above.
        if (baseCount[base] == 1) {
          matched[i] = hit = true;
        } else {
          collided[i] = true;
        }
      }
    }
    return hit;
  };
  std::erase_if(items, [&](const Item& it) {
    if (!excludedBy(it.Path)) return false;
    r.excluded.push_back(it.Path);
    return true;
  });
  r.kept = std::move(items);
  // Dropped sessions are not in the items any more, but they are tested too: an exclude that names
  // one did match something and must not draw a warning.
  for (const auto& p : dropped) {
    if (excludedBy(p)) r.excluded.push_back(p);
  }
  for (size_t i = 0; i < excludes.size(); ++i) {
    // A match outweighs a collision: a full path that hits one session exactly also collides with
    // others of the same file name, yet it needs no warning.
    if (matched[i]) continue;
    std::string v(base::trimSpace(excludes[i]));
    (collided[i] ? r.ambiguous : r.unmatched).push_back(v);
  }
  return r;
}

SubmittedPlan planForSubmitted(int submitted, bool force, bool isTTY, bool noPrompt) {
  // Force comes first, so it needs neither a terminal nor a count. Of the rest, only a run that
  // has submitted sessions and can prompt gets to ask; Skip with a count of zero simply removes
  // nothing.
  if (force) return SubmittedPlan::Reimport;
  if (submitted == 0 || !isTTY || noPrompt) return SubmittedPlan::Skip;
  return SubmittedPlan::Ask;
}

bool readYes(std::istream& in) {
  std::string line;
  // A last line without a newline is still read, so "y" followed by end of input is a yes; only
  // input with no characters left is refused here.
  if (!std::getline(in, line)) return false;
  return plugin::isYes(line);
}

base::Duration effectiveSessionTimeout(base::Duration global) {
  // Negative values count as no deadline too, and this test must precede the floor, which would
  // turn zero into five minutes. Otherwise 30 seconds becomes 5 minutes and 10 minutes stays.
  if (global.count() <= 0) return base::Duration{0};
  return std::max<base::Duration>(global, kSyncImportSessionTimeoutFloor);
}

base::Status runConversations(Invocation& inv) {
  // Started before the scan and the questions, so the time in the summary includes waiting for the
  // user.
  const auto started = std::chrono::steady_clock::now();
  auto built = frame::BuildDeps(inv.ctx);
  frame::Deps& deps = built.deps;
  if (built.err) return base::fail(deps.Out->Err(built.err));
  const Command& cmd = *inv.cmd;
  bool isTTY = ::isatty(STDIN_FILENO) == 1;
  bool noPrompt = cmd.flagBool("no-prompt");
  bool dryRun = cmd.flagBool("dry-run");
  if (auto st = runConversationsGuard({isTTY, noPrompt, namedPlatforms(inv), dryRun}); !st) {
    return base::fail(deps.Out->Err(st.error()));
  }
  // The address is checked only when something may be sent; a dry run works with any.
  if (auto refused = dryRun ? std::nullopt : backend::refusedAPIBase(deps.Config->apiBaseURL)) {
    return base::fail(deps.Out->Err(*refused));
  }
  const bool autoJobs = cmd.flagString("jobs") == kAutoJobs;
  // For "auto" the flag is not read as a number; the maximum becomes the ceiling for open
  // sessions, and the pacer starts lower.
  int64_t jobsFlag = autoJobs ? kMaxUploadJobs : cmd.flagInt("jobs");
  // The range is checked while the value is still 64 bits wide, so the cast to int below cannot
  // change it.
  if (jobsFlag < 1 || jobsFlag > kMaxUploadJobs) {
    return base::fail(deps.Out->Err(
        output::InvalidFlag("jobs", fmt::format("must be between 1 and {}, got {}", kMaxUploadJobs, jobsFlag))));
  }
  int jobs = static_cast<int>(jobsFlag);
  PrepareOptions opts{cmd.flagString("since"), cmd.flagString("until"), false};
  auto prep = prepareImport(inv, deps, opts);
  if (!prep) return base::fail(deps.Out->Err(prep.error()));

  ExcludeResult ex = applyExcludePaths(std::move(prep->items), prep->report.DroppedPaths(), cmd.flagList("exclude"));
  for (const auto& p : ex.excluded) std::cerr << "excluded by --exclude: " << p << "\n";
  for (const auto& v : ex.unmatched) std::cerr << "warning: --exclude " << base::goQuote(v) << " matched no session\n";
  for (const auto& v : ex.ambiguous) {
    std::cerr << "warning: --exclude " << base::goQuote(v)
              << " is ambiguous (matches multiple sessions by filename); pass the full session path shown in scan\n";
  }

  int submitted = 0;
  for (const auto& it : ex.kept) submitted += it.Status == importer::kStatusSubmitted ? 1 : 0;
  SubmittedPlan plan = planForSubmitted(submitted, cmd.flagBool("force"), isTTY, noPrompt);
  bool reimport = plan == SubmittedPlan::Reimport;
  const base::Context promptCtx = inv.ctx.baseContext();
  if (plan == SubmittedPlan::Ask) {
    auto yes = askOnTerminal(
        promptCtx, fmt::format("{} session(s) were already imported for this account. Import them again?", submitted));
    if (!yes) return base::fail(deps.Out->Err(yes.error()));
    // A no does not end the run: the submitted sessions are removed below and the new ones go on.
    reimport = *yes;
  }
  std::vector<Item> items = std::move(ex.kept);
  size_t droppedSubmitted =
      reimport ? 0 : std::erase_if(items, [](const Item& it) { return it.Status == importer::kStatusSubmitted; });
  std::map<std::string, int> missingTokens;
  // Sessions without a token are taken out but counted per host, because they later count as
  // failures and name the hosts in the hint.
  std::erase_if(items, [&missingTokens](const Item& it) {
    if (it.Status != kStatusNoToken) return false;
    missingTokens[importer::AttributionPlatform(it)]++;
    return true;
  });
  // The limit comes after the other filters, so it is spent only on sessions that this run would
  // upload.
  items = importer::LimitItems(std::move(items), static_cast<int>(cmd.flagInt("limit")));
  if (droppedSubmitted > 0) {
    std::cerr << "skipped " << droppedSubmitted << " previously imported session(s); pass --force to re-upload\n";
  }
  int leftOut = 0;
  if (!missingTokens.empty()) {
    std::string hosts;
    for (const auto& [host, n] : missingTokens) {
      hosts += (hosts.empty() ? "" : ", ") + host;
      leftOut += n;
    }
    std::cerr << "warning: no agent token for " << hosts << "; " << leftOut
              << " session(s) left out of this import\nhint: " << installFirstHint(missingTokens) << "\n";
  }
  bool detail = cmd.flagBool("detail");
  if (dryRun) {
    renderConversationScan(std::cout, buildScanView(prep->report, items), detail);
    std::cout << "DRY RUN: no files uploaded.\n" << std::flush;
    return {};
  }
  // The list goes to standard error here, which leaves standard output to the per-session result
  // lines.
  if (isTTY && !noPrompt) {
    renderConversationScan(std::cerr, buildScanView(prep->report, items), detail);
    auto yes = askOnTerminal(promptCtx, "Confirm import?");
    if (!yes) return base::fail(deps.Out->Err(yes.error()));
    // Declining is a normal end with a success status, unlike an interrupt at the same question,
    // which is returned as an error.
    if (!*yes) {
      std::cerr << "Import cancelled. Run 'nuvcli import conversations run' again when ready.\n";
      return {};
    }
  }

  std::shared_ptr<importer::Uploader> uploader = importer::NewUploader(deps.Config->apiBaseURL);
  uploader->setUserAgent("nuvcli/" + deps.Build.Version);
  std::shared_ptr<importer::UploadPacer> pacer;
  if (autoJobs) {
    pacer = std::make_shared<importer::UploadPacer>(
        importer::PacerSettings{kAutoJobsStart, kMaxUploadJobs, kAutoJobsMemoryBudget});
    // The uploader and the upload loop below must share this one pacer, since the loop admits
    // sessions and the uploader asks it before each batch.
    uploader->setPacer(pacer);
  }
  importer::Service svc(importer::ServiceDeps{
      importer::DefaultRegistry(), prep->roots, prep->statePath, prep->stateScope, uploader, {}, {}});
  ProgressLine progress(std::cerr, terminalKind(::isatty(STDERR_FILENO) == 1),
                        [&uploader] { return uploader->bytesSent(); });
  // The values are matched to the fields of UploadLoop by position, so a change in the order there
  // must be repeated here. The two null values are the progress callbacks, set below only if the
  // line is active.
  UploadLoop loop{inv.ctx.baseContext(),
                  effectiveSessionTimeout(frame::Snapshot().Timeout),
                  jobs,
                  reimport,
                  cmd.flagBool("async"),
                  &std::cout,
                  &std::cerr,
                  nullptr,
                  nullptr,
                  pacer};
  if (progress.active()) {
    loop.progress = [&progress](int done, int total, uint64_t doneBytes, uint64_t totalBytes) {
      progress.draw(done, total, doneBytes, totalBytes);
    };
    loop.clearProgress = [&progress] { progress.clear(); };
  }
  UploadTally tally = uploadItems(loop, svc, importer::DefaultRegistry(), items);
  // Saved before the interrupt is looked at, so that sessions uploaded until then are recorded.
  // The result is kept and examined only after the summary.
  auto saved = svc.FlushState();
  prep->cleanup.reset();
  if (tally.interrupted) return base::fail(deps.Out->Err(interruptedError(tally, items.size())));
  if (deps.Out->format() == output::Format::Text) {
    // The summary counts the left-out sessions as failed in a copy; the tally itself stays
    // unchanged because the same number is added again further down.
    UploadTally shown = tally;
    shown.failed += leftOut;
    std::cerr << summaryLine(shown, droppedSubmitted, uploader->bytesSent(), std::chrono::steady_clock::now() - started)
              << std::flush;
  }
  if (!saved) {
    // Uploaded but not recorded: the next run would send these sessions again.
    return base::fail(deps.Out->Err(output::IOErr(prep->statePath, "save import state", saved.error())));
  }
  // The left-out sessions raise both numbers: 3 failed uploads among 10 items plus 2 left out give
  // "5 of 12". The list kept its length during the upload, so its size is still the number of
  // sessions tried.
  if (int failed = tally.failed + leftOut; failed > 0) {
    size_t total = items.size() + static_cast<size_t>(leftOut);
    codec::Value detailValue = codec::Value::object();
    detailValue["failed"] = failed;
    detailValue["total"] = static_cast<int64_t>(total);
    output::CLIError ce =
        output::Conflict(fmt::format("{} of {} session(s) failed to upload", failed, total), std::move(detailValue));
    if (leftOut > 0) ce.hint = installFirstHint(missingTokens);
    return base::fail(deps.Out->Err(ce));
  }
  return {};
}

}  // namespace nuvemo::cli
