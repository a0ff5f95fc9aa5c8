#pragma once
// Runs the scanners over their roots into one report, and imports conversations with the
// import state, the agent token of its host and the uploader; RunOne may be called from
// several threads at once.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/stop_thread.h"
#include "importer/model.h"
#include "importer/resolve_nvt.h"
#include "importer/scanner.h"
#include "importer/state.h"
#include "importer/uploader.h"

namespace nuvemo::importer {

inline constexpr std::chrono::minutes kActiveSessionWindow{5};
// Sessions at least this large are counted by all processors together.
inline constexpr int64_t kSplitCountBytes = 32 << 20;
// While sessions finish faster than this, their outcomes are saved together, at most this
// long after each; a killed run can thus upload at most this much of its work again.
inline constexpr std::chrono::milliseconds kStateSaveInterval{500};
// A large state takes a while to write: the saves then stay this many times their own
// duration apart (which then bounds what a killed run uploads again), so saving never
// takes more than a small share of a run.
inline constexpr int kStateSaveGapPerCost = 10;

struct ServiceDeps {
  Registry registry;
  std::map<PlatformID, std::vector<std::string>> Roots;
  std::string StatePath;
  std::string StateScope;
  std::shared_ptr<UploaderIface> Uploader;
  NvtResolver nvtResolver;  // empty: ResolveNvt
  // The clock the active-session window is measured against; empty: the system clock.
  std::function<std::chrono::system_clock::time_point()> now;
};

struct ScanOptions {
  std::string Since{};
  bool SkipCounts = false;
  std::map<PlatformID, std::vector<HookInterval>> HookMarks{};
};

struct RunOpts {
  bool Consented = false;
  bool Force = false;
  bool Async = false;
};

class Service {
 public:
  explicit Service(ServiceDeps deps) : deps_(std::move(deps)) {}
  // Saves what is still unsaved (errors are lost: call FlushState to see them).
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  base::Result<ScanReport> ScanWith(const std::vector<PlatformID>& platforms, const ScanOptions& opts);
  base::Result<RunResult> RunOne(const base::Context& ctx, const Conversation& conv, const RunOpts& opts);
  // Writes the outcomes not yet saved (also those whose earlier save failed).
  base::Status FlushState();
  // The loaded state, if any session was run.
  const std::optional<State>& state() const { return state_; }

 private:
  base::Result<State*> loadState();
  // Records one outcome; saves at once unless a save happened within the interval.
  base::Status recordOutcome(const std::function<void(State&)>& mark);
  base::Status saveLocked();
  void flushWhenDue(const base::StopFlag& stop);
  // Each host's token is looked up once per service; sessions may run on several threads.
  base::Result<std::string> tokenFor(const PlatformID& platform);
  // The host's token read again after the backend rejected `rejected`; none when it is
  // unreadable or unchanged. Later sessions use the new one.
  std::optional<std::string> rereadToken(const PlatformID& platform, const std::string& rejected);
  ServiceDeps deps_;
  std::mutex stateMu_;
  std::optional<State> state_;
  std::set<std::string> inFlight_;  // state keys being uploaded now
  std::condition_variable inFlightDone_;
  std::chrono::steady_clock::time_point lastSave_{};
  std::chrono::steady_clock::duration saveGap_ = kStateSaveInterval;  // the least time between saves
  bool unsaved_ = false;
  std::condition_variable_any saveDue_;
  base::StopThread flusher_;
  std::mutex tokenMu_;
  std::map<PlatformID, base::Result<std::string>> tokens_;
};

std::unique_ptr<Service> NewService(ServiceDeps deps);

// Fills message and tool counts, one worker per processor; unreadable sessions become
// unsupported.
void readCounts(const Scanner& scanner, std::vector<Item>& items);
// `parts`: how many threads may share this one file.
void readCountsOne(const Scanner& scanner, Item& item, unsigned parts = 1);
bool hookOwned(const std::string& date, const std::vector<HookInterval>& intervals);
// Moves the paths of hook-owned items from position `from` on into `dropped`, in order,
// and removes those items; the others keep their order.
void dropHookOwned(std::vector<Item>& items, size_t from, const std::map<PlatformID, std::vector<HookInterval>>& marks,
                   std::vector<std::string>& dropped);
std::string envHintFor(const PlatformID& platform);

}  // namespace nuvemo::importer
