/*
 * Collects importable sessions per platform and uploads them one at a time, remembering each
 * outcome. A scan filters in stages: by date, by message counts, by recent activity and by hook
 * intervals, and sorts what it rejects into lists of the report. An upload claims its session key,
 * gets the host's token, sends the conversation and records the result in a shared state. Outcomes
 * that come quickly are saved together by a background thread, so FlushState has to run at the end
 * to write the rest and report a failed save.
 */
#include "importer/service.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <thread>

#include "base/strings.h"
#include "importer/platforms.h"
#include "output/redact.h"
#include "sys/files.h"

namespace nuvemo::importer {

namespace {

std::string cut(const std::string& s, size_t n) { return s.substr(0, std::min(s.size(), n)); }

// Compares just the length both strings share, so a bare day and a full timestamp can be compared.
// "2025-03-01" and "2025-03-01T08:00:00Z" agree in their first ten characters, so neither is after
// or before the other.
bool isoAfter(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  return cut(a, n) > cut(b, n);
}
bool isoBefore(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  return cut(a, n) < cut(b, n);
}

// A modification time of 0 means the scanner set none, so the file is asked. A file that can't be
// examined counts as idle. An age of exactly the window is idle too, while a time in the future
// gives a negative age and counts as active.
bool isActiveSession(const Item& item, std::chrono::system_clock::time_point now) {
  int64_t mtimeNs = item.mtimeNs;
  if (mtimeNs == 0) {
    auto info = sys::statPath(item.Path);
    if (!info) return false;
    mtimeNs = info->mtimeNs;
  }
  // Not system_clock::time_point: its ticks are microseconds in libc++.
  std::chrono::sys_time<std::chrono::nanoseconds> mtime{std::chrono::nanoseconds(mtimeNs)};
  return now - mtime < kActiveSessionWindow;
}

std::string bracketed(const std::vector<std::string>& roots) { return "[" + base::join(roots, " ") + "]"; }

}  // namespace

std::unique_ptr<Service> NewService(ServiceDeps deps) { return std::make_unique<Service>(std::move(deps)); }

std::string envHintFor(const PlatformID& platform) {
  if (platform == kCodex) return "CODEX_HOME";
  if (platform == kClaudeCode || platform == kClaudeDesktop) return "CLAUDE_CONFIG_DIR";
  return "the corresponding home environment variable";
}

void readCountsOne(const Scanner& scanner, Item& item, unsigned parts) {
  // Checked before counting, so a file that can't be attributed is never parsed.
  if (item.Platform == kMarkdown && item.OwnerPlatform.empty()) {
    item.Status = kStatusUnsupported;
    item.SkipReason = "markdown file is not under a known agent folder; cannot attribute";
    return;
  }
  auto counts = scanner.Count(item, parts);
  if (!counts) {
    item.Status = kStatusUnsupported;
    item.SkipReason = "parse failed during scan";
    return;
  }
  // No counts and no error: the item stays as the scanner left it.
  if (!*counts) return;
  (*counts)->applyTo(item);
  // The status test keeps a reason that is already set from being replaced by this general one.
  if (item.MessageCount == 0 && item.Status != kStatusUnsupported) {
    item.Status = kStatusUnsupported;
    item.SkipReason = "no parseable messages";
  }
}

void readCounts(const Scanner& scanner, std::vector<Item>& items) {
  // hardware_concurrency may return 0 when the number is unknown; at least one worker is needed.
  unsigned procs = std::max(1u, std::thread::hardware_concurrency());
  // A large file is split among all processors, one after another; the rest are counted
  // whole, one file per worker.
  std::vector<size_t> small;
  small.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    if (procs > 1 && items[i].SizeBytes >= kSplitCountBytes) {
      readCountsOne(scanner, items[i], procs);
    } else {
      small.push_back(i);
    }
  }
  // Three small files on eight processors get three threads; with one file or none, the calling
  // thread does the work itself.
  size_t workers = std::min<size_t>(small.size(), procs);
  if (workers <= 1) {
    for (size_t i : small) readCountsOne(scanner, items[i], 1);
    return;
  }
  // Each position is taken by exactly one worker; the items are read again only after
  // every worker has finished.
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  pool.reserve(workers);
  for (size_t w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      // fetch_add hands out each position once; a worker stops at the first position past the end.
      for (size_t k = next.fetch_add(1); k < small.size(); k = next.fetch_add(1)) {
        readCountsOne(scanner, items[small[k]], 1);
      }
    });
  }
  // The workers use locals of this function by reference, so it must not return before they end.
  for (auto& t : pool) t.join();
}

// Both ends are exclusive. An interval without a start is ignored, and one without an end is still
// open. For a start of "2025-03-01T08:00:00Z" the date "2025-03-01" is not after it and so not
// owned, while "2025-03-02" is.
bool hookOwned(const std::string& date, const std::vector<HookInterval>& intervals) {
  if (date.empty()) return false;
  for (const auto& iv : intervals) {
    if (iv.From.empty() || !isoAfter(date, iv.From)) continue;
    if (iv.To.empty() || isoBefore(date, iv.To)) return true;
  }
  return false;
}

void dropHookOwned(std::vector<Item>& items, size_t from, const std::map<PlatformID, std::vector<HookInterval>>& marks,
                   std::vector<std::string>& dropped) {
  if (marks.empty()) return;
  static const std::vector<HookInterval> none;
  auto intervalsOf = [&](const PlatformID& p) -> const std::vector<HookInterval>& {
    auto it = marks.find(p);
    return it != marks.end() ? it->second : none;
  };
  auto kept = items.begin() + static_cast<std::ptrdiff_t>(from);
  for (auto it = kept; it != items.end(); ++it) {
    // The start time decides which interval a session belongs to; the update time stands in when
    // there is none.
    const std::string& date = it->StartedAt.empty() ? it->UpdatedAt : it->StartedAt;
    // Claude Desktop sessions are also matched against the intervals of Claude Code.
    bool owned = hookOwned(date, intervalsOf(it->Platform)) ||
                 (it->Platform == kClaudeDesktop && hookOwned(date, intervalsOf(kClaudeCode)));
    if (owned) {
      dropped.push_back(std::move(it->Path));
    } else {
      // The guard avoids moving an item onto itself while nothing has been dropped yet.
      if (kept != it) *kept = std::move(*it);
      ++kept;
    }
  }
  items.erase(kept, items.end());
}

// Handles the platforms in the given order. A missing scanner or folder is noted in the report and
// the next platform follows, but a scanner error ends the whole scan without a report.
base::Result<ScanReport> Service::ScanWith(const std::vector<PlatformID>& platforms, const ScanOptions& opts) {
  ScanReport report;
  for (const auto& platform : platforms) {
    ScannerPtr scanner = deps_.registry.ScannerFor(platform);
    if (!scanner) {
      report.DriftWarnings.push_back("no scanner registered for platform " + platform);
      continue;
    }
    auto rootsIt = deps_.Roots.find(platform);
    // Configured roots replace the defaults rather than add to them.
    std::vector<std::string> roots = rootsIt != deps_.Roots.end() ? rootsIt->second : DefaultRoots(platform);
    bool anyExists = std::any_of(roots.begin(), roots.end(), [](const std::string& r) { return sys::exists(r); });
    if (!anyExists) {
      report.NotFound[platform] =
          fmt::format("directory not found for {} (checked: {}); use --path to specify a custom location or set {}",
                      platform, bracketed(roots), envHintFor(platform));
      continue;
    }
    auto found = scanner->Scan(roots);
    if (!found) return base::fail(base::Error::wrap("scan " + platform, found.error()));
    std::vector<Item> items = std::move(*found);
    if (items.empty()) {
      report.DriftWarnings.push_back(fmt::format(
          "platform {}: directory exists but no parseable sessions found (directory layout may have changed)",
          platform));
    }
    if (!opts.Since.empty()) {
      // Compares the day part as text: a Since of "2025-03-02" drops "2025-03-01T23:59:59Z" and
      // keeps anything from the 2nd on. Items whose update time is shorter than a date are kept.
      std::erase_if(items, [&](const Item& it) {
        return it.UpdatedAt.size() >= 10 && std::string_view(it.UpdatedAt).substr(0, 10) < opts.Since;
      });
    }
    // Must come before the sorting below, as counting is what marks unreadable and empty sessions
    // unsupported.
    if (!opts.SkipCounts) readCounts(*scanner, items);
    auto now = deps_.now ? deps_.now() : std::chrono::system_clock::now();
    // Where this platform's items will begin in the report; the hook check at the end of the round
    // starts there.
    size_t first = report.Items.size();
    // Kept items close up in place; the list joins the report without a copy.
    auto kept = items.begin();
    for (auto it = items.begin(); it != items.end(); ++it) {
      // Tested before activity, so an unsupported file is listed as such even if it was just
      // written.
      if (it->Status == kStatusUnsupported) {
        report.SkippedUnsupported.push_back({std::move(it->Path), std::move(it->SkipReason)});
      } else if (isActiveSession(*it, now)) {
        report.SkippedActive.push_back(std::move(it->Path));
      } else {
        if (kept != it) *kept = std::move(*it);
        ++kept;
      }
    }
    items.erase(kept, items.end());
    if (report.Items.empty()) {
      report.Items = std::move(items);
    } else {
      report.Items.reserve(report.Items.size() + items.size());  // exactly, not doubled
      report.Items.insert(report.Items.end(), std::make_move_iterator(items.begin()),
                          std::make_move_iterator(items.end()));
    }
    // Items of earlier platforms have been checked already.
    dropHookOwned(report.Items, first, opts.HookMarks, report.SkippedHooked);
  }
  return report;
}

// The caller holds stateMu_. Only a successful load is kept, so after a failure the next session
// tries again.
base::Result<State*> Service::loadState() {
  if (state_) return &*state_;
  auto st = LoadState(deps_.StatePath, deps_.StateScope);
  if (!st) return std::unexpected(st.error());
  state_ = std::move(*st);
  return &*state_;
}

base::Result<std::string> Service::tokenFor(const PlatformID& platform) {
  {
    std::lock_guard lk(tokenMu_);
    if (auto it = tokens_.find(platform); it != tokens_.end()) return it->second;
  }
  // Looked up without the lock, so a slow lookup doesn't hold up other hosts. Failures are stored
  // too and returned to later sessions of the host without a new lookup.
  auto token = deps_.nvtResolver ? deps_.nvtResolver(platform) : ResolveNvt(platform);
  std::lock_guard lk(tokenMu_);
  // emplace keeps an entry that is already there, so a late lookup can't overwrite the token
  // rereadToken has stored meanwhile.
  tokens_.emplace(platform, token);
  return token;
}

std::optional<std::string> Service::rereadToken(const PlatformID& platform, const std::string& rejected) {
  auto token = deps_.nvtResolver ? deps_.nvtResolver(platform) : ResolveNvt(platform);
  if (!token || *token == rejected) return std::nullopt;
  std::lock_guard lk(tokenMu_);
  tokens_.insert_or_assign(platform, token);
  return *token;
}

// Takes one conversation from the consent check to its recorded outcome. The key is claimed under
// stateMu_, but the upload runs without the lock, so different sessions upload side by side.
base::Result<RunResult> Service::RunOne(const base::Context& ctx, const Conversation& conv, const RunOpts& opts) {
  if (!opts.Consented) return base::fail("user consent required; run 'nuvcli import conversations run' interactively");
  std::string key = ItemStateKey(conv.item);
  {
    // The same session listed twice waits for its other upload, then sees its outcome.
    std::unique_lock lk(stateMu_);
    inFlightDone_.wait(lk, [&] { return !inFlight_.contains(key); });
    auto st = loadState();
    if (!st) return base::fail(base::Error::wrap("load state", st.error()));
    if ((*st)->ShouldSkip(key) && !opts.Force) return RunResult{"", true, "already submitted"};
    // Claimed only after the early returns above, which therefore have nothing to release.
    inFlight_.insert(key);
  }
  // Releases the key on every way out. It runs after the outcome has been recorded, so a waiting
  // duplicate finds it in the state. The erase happens under the lock, or a waiter could check the
  // set, miss the notification and sleep on.
  struct Leave {
    Service* svc;
    const std::string& key;
    ~Leave() {
      {
        std::lock_guard lk(svc->stateMu_);
        svc->inFlight_.erase(key);
      }
      svc->inFlightDone_.notify_all();
    }
  } leave{this, key};

  PlatformID attribution = AttributionPlatform(conv.item);
  auto token = tokenFor(attribution);
  if (!token) {
    (void)recordOutcome([&](State& st) { st.MarkFailed(key, output::RedactLogBytes(token.error().text())); });
    return base::fail(base::Error::wrap("resolve nvt for " + attribution, token.error()));
  }
  if (!deps_.Uploader) return base::fail("no uploader configured");
  auto status =
      deps_.Uploader->UploadRefreshing(ctx, *token, conv, opts.Async, [&] { return rereadToken(attribution, *token); });
  if (!status) {
    // An interrupted upload says nothing about the session; its earlier outcome stands.
    if (!status.error().is(base::kCancelled)) {
      (void)recordOutcome([&](State& st) { st.MarkFailed(key, output::RedactLogBytes(status.error().text())); });
    }
    return base::fail(base::Error::wrap("upload " + conv.item.Path, status.error()));
  }
  // If a save made right here fails, the call reports an error although the upload went through;
  // the outcome stays in memory for a later save. A deferred save reports success.
  if (auto saved = recordOutcome([&](State& st) { st.MarkSubmitted(key, conv.ID); }); !saved) {
    return base::fail(base::Error::wrap("save state", saved.error()));
  }
  return RunResult{*status, false, ""};
}

Service::~Service() { (void)FlushState(); }

// The caller holds stateMu_ and the state is loaded. The gap counts from the start of the save:
// one that took 200 ms sets it to 2 s, one that took 20 ms leaves it at the 500 ms minimum.
base::Status Service::saveLocked() {
  lastSave_ = std::chrono::steady_clock::now();
  auto st = state_->Save();
  saveGap_ = std::max<std::chrono::steady_clock::duration>(
      kStateSaveInterval, (std::chrono::steady_clock::now() - lastSave_) * kStateSaveGapPerCost);
  unsaved_ = !st;  // a failed save is tried again, at the latest by FlushState
  return st;
}

// The state is shared by the sessions running at once; `stateMu_` guards it.
base::Status Service::recordOutcome(const std::function<void(State&)>& mark) {
  std::unique_lock lk(stateMu_);
  mark(*state_);
  if (std::chrono::steady_clock::now() - lastSave_ >= saveGap_) return saveLocked();
  unsaved_ = true;
  // The thread is started by the first outcome that has to wait, so a run without deferred saves
  // has none.
  if (!flusher_.joinable()) flusher_ = base::StopThread([this](base::StopFlag& stop) { flushWhenDue(stop); });
  saveDue_.notify_all();
  return {};
}

void Service::flushWhenDue(const base::StopFlag& stop) {
  std::unique_lock lk(stateMu_);
  while (!stop.requested()) {
    saveDue_.wait(lk, [&] { return unsaved_ || stop.requested(); });
    if (stop.requested()) return;
    // Sleeps out the interval; after a save made meanwhile the next round waits anew.
    saveDue_.wait_until(lk, lastSave_ + saveGap_, [&] { return stop.requested(); });
    if (stop.requested()) return;
    // recordOutcome may have saved during the wait, which moves the due time. A failed save leaves
    // unsaved_ set, so the loop tries again after the next gap.
    if (unsaved_ && std::chrono::steady_clock::now() - lastSave_ >= saveGap_) (void)saveLocked();
  }
}

base::Status Service::FlushState() {
  if (flusher_.joinable()) {
    {
      std::lock_guard lk(stateMu_);  // the flusher is waiting or sees the request
      flusher_.requestStop();
    }
    saveDue_.notify_all();
    // Joined without holding stateMu_, since the thread needs that lock to wake up and finish.
    flusher_.join();
  }
  std::lock_guard lk(stateMu_);
  if (!unsaved_ || !state_) return {};
  return saveLocked();
}

}  // namespace nuvemo::importer
