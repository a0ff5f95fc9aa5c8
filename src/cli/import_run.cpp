#include "cli/import_run.h"

#include <fmt/format.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <set>

#include "base/strings.h"
#include "cli/import_prepare.h"
#include "cli/import_view.h"
#include "frame/deps.h"
#include "frame/global_flags.h"
#include "importer/items.h"
#include "importer/scanner.h"
#include "importer/service.h"
#include "importer/uploader.h"
#include "output/cli_error.h"
#include "sys/files.h"

namespace nuvemo::cli {

namespace {

using importer::Item;

bool isExtractionDeferred(const std::string& status) { return status == "extraction_pending"; }

// What became of the final items; an interrupt leaves the rest not attempted.
struct UploadTally {
  int uploaded = 0;
  int failed = 0;
  int skipped = 0;
  int notAttempted = 0;
  bool interrupted = false;
};

// Uploads the final items one by one.
UploadTally uploadItems(const Invocation& inv, const frame::Deps& deps, const Prepared& prep,
                        const std::vector<Item>& items, bool force, bool async) {
  std::shared_ptr<importer::UploaderIface> uploader = importer::NewUploader(deps.Config->apiBaseURL);
  importer::Service svc(importer::ServiceDeps{importer::DefaultRegistry(), prep.roots, prep.statePath,
                                              prep.stateScope, uploader, {}, {}});
  importer::Registry registry = importer::DefaultRegistry();
  base::Duration budget = effectiveSessionTimeout(frame::Snapshot().Timeout);
  base::Context baseCtx = inv.ctx.baseContext();
  UploadTally tally;
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    std::string where = "  [" + item.Platform + "] " + item.Path + " → ";
    importer::ScannerPtr scanner = registry.ScannerFor(item.Platform);
    if (!scanner) {
      std::cerr << where << "no scanner, skipped\n";
      ++tally.skipped;
      continue;
    }
    auto conv = scanner->Read(item);
    if (!conv) {
      std::cerr << where << "read error: " << conv.error().text() << "\n";
      ++tally.skipped;
      continue;
    }
    if (!*conv || (*conv)->Messages.empty()) {
      std::cerr << where << "skipped (no parseable messages)\n";
      ++tally.skipped;
      continue;
    }
    if (baseCtx.done()) {
      std::cerr << "import aborted: " << baseCtx.err().text() << "\n";
      tally.interrupted = true;
      tally.notAttempted += static_cast<int>(items.size() - i);
      break;
    }
    auto [sessionCtx, cancel] = budget.count() > 0 ? baseCtx.withTimeout(budget) : baseCtx.withCancel();
    auto res = svc.RunOne(sessionCtx, **conv, importer::RunOpts{true, force, async});
    cancel();
    if (!res && baseCtx.done()) {
      // Cut off mid-upload: not a failure of the session, and nothing after it starts.
      std::cerr << "import aborted: " << baseCtx.err().text() << "\n";
      tally.interrupted = true;
      tally.notAttempted += static_cast<int>(items.size() - i);
      break;
    }
    if (!res) {
      std::cout << where << "failed: " << res.error().text() << std::endl;
      ++tally.failed;
    } else if (res->Skipped) {
      std::cout << where << "skipped (" << res->SkipReason << ")" << std::endl;
      ++tally.skipped;
    } else {
      std::cout << where << res->Status << std::endl;
      ++tally.uploaded;
      if (isExtractionDeferred(res->Status)) {
        std::cerr << "  warning: [" << item.Platform << "] " << item.Path
                  << " → upload landed but extraction was deferred upstream (extraction_pending); data is safe on "
                     "the server\n";
      }
    }
  }
  return tally;
}

// An interrupted run is not a success: it says how far it got.
output::CLIError interruptedError(const UploadTally& t, size_t total) {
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

}  // namespace

base::Status runConversationsGuard(const RunGuardInput& in) {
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

ExcludeResult applyExcludePaths(const std::vector<Item>& items, const std::vector<std::string>& dropped,
                                const std::vector<std::string>& excludes) {
  ExcludeResult r;
  if (excludes.empty()) {
    r.kept = items;
    return r;
  }
  std::map<std::string, int> baseCount;
  for (const auto& it : items) baseCount[sys::baseName(it.Path)]++;
  for (const auto& p : dropped) baseCount[sys::baseName(p)]++;

  std::vector<bool> matched(excludes.size(), false), collided(excludes.size(), false);
  auto excludedBy = [&](const std::string& path) {
    std::string base = sys::baseName(path);
    bool hit = false;
    for (size_t i = 0; i < excludes.size(); ++i) {
      std::string v(base::trimSpace(excludes[i]));
      if (v.empty()) continue;
      if (v == path) {
        matched[i] = hit = true;
      } else if (sys::baseName(v) == base) {
        if (baseCount[base] == 1) {
          matched[i] = hit = true;
        } else {
          collided[i] = true;
        }
      }
    }
    return hit;
  };
  for (const auto& it : items) {
    if (excludedBy(it.Path)) {
      r.excluded.push_back(it.Path);
    } else {
      r.kept.push_back(it);
    }
  }
  for (const auto& p : dropped) {
    if (excludedBy(p)) r.excluded.push_back(p);
  }
  for (size_t i = 0; i < excludes.size(); ++i) {
    if (matched[i]) continue;
    std::string v(base::trimSpace(excludes[i]));
    (collided[i] ? r.ambiguous : r.unmatched).push_back(v);
  }
  return r;
}

SubmittedPlan planForSubmitted(int submitted, bool force, bool isTTY, bool noPrompt) {
  if (force) return SubmittedPlan::Reimport;
  if (submitted == 0 || !isTTY || noPrompt) return SubmittedPlan::Skip;
  return SubmittedPlan::Ask;
}

bool readYes(std::istream& in) {
  std::string line;
  if (!std::getline(in, line)) return false;
  std::string answer = base::toLower(base::trimSpace(line));
  return answer == "y" || answer == "yes";
}

base::Duration effectiveSessionTimeout(base::Duration global) {
  if (global.count() <= 0) return base::Duration{0};
  return std::max<base::Duration>(global, kSyncImportSessionTimeoutFloor);
}

base::Status runConversations(Invocation& inv) {
  auto built = frame::BuildDeps(inv);
  frame::Deps& deps = built.deps;
  if (built.err) return base::fail(deps.Out->Err(built.err));
  const Command& cmd = *inv.cmd;
  bool isTTY = ::isatty(STDIN_FILENO) == 1;
  bool noPrompt = cmd.flagBool("no-prompt");
  bool dryRun = cmd.flagBool("dry-run");
  if (auto st = runConversationsGuard({isTTY, noPrompt, namedPlatforms(inv), dryRun}); !st) {
    return base::fail(deps.Out->Err(st.error()));
  }
  PrepareOptions opts{cmd.flagString("since"), cmd.flagString("until"), false};
  auto prep = prepareImport(inv, deps, opts);
  if (!prep) return base::fail(deps.Out->Err(prep.error()));

  ExcludeResult ex = applyExcludePaths(prep->items, prep->report.DroppedPaths(), cmd.flagList("exclude"));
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
  if (plan == SubmittedPlan::Ask) {
    std::cerr << submitted << " session(s) were already imported for this account. Import them again? [y/N]: "
              << std::flush;
    reimport = readYes(std::cin);
  }
  std::vector<Item> items;
  int droppedSubmitted = 0;
  for (auto& it : ex.kept) {
    if (!reimport && it.Status == importer::kStatusSubmitted) {
      ++droppedSubmitted;
    } else {
      items.push_back(std::move(it));
    }
  }
  items = importer::LimitItems(items, static_cast<int>(cmd.flagInt("limit")));
  if (droppedSubmitted > 0) {
    std::cerr << "skipped " << droppedSubmitted << " previously imported session(s); pass --force to re-upload\n";
  }
  ScanView view = buildScanView(prep->report, items);
  bool detail = cmd.flagBool("detail");
  if (dryRun) {
    renderConversationScan(std::cout, view, detail);
    std::cout << "DRY RUN: no files uploaded.\n" << std::flush;
    return {};
  }
  if (isTTY && !noPrompt) {
    renderConversationScan(std::cerr, view, detail);
    std::cerr << "Confirm import? [y/N]: " << std::flush;
    if (!readYes(std::cin)) {
      std::cerr << "Import cancelled. Run 'nuvcli import conversations run' again when ready.\n";
      return {};
    }
  }

  UploadTally tally = uploadItems(inv, deps, *prep, items, reimport, cmd.flagBool("async"));
  prep->cleanup.reset();
  if (tally.interrupted) return base::fail(deps.Out->Err(interruptedError(tally, items.size())));
  if (int failed = tally.failed; failed > 0) {
    codec::Value detailValue = codec::Value::object();
    detailValue["failed"] = failed;
    detailValue["total"] = static_cast<int64_t>(items.size());
    return base::fail(deps.Out->Err(output::Conflict(
        fmt::format("{} of {} session(s) failed to upload", failed, items.size()), std::move(detailValue))));
  }
  return {};
}

}  // namespace nuvemo::cli
