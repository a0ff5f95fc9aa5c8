#pragma once
// How many sessions upload at once under `--jobs auto`. The limit rises by one while the
// acknowledged rate keeps growing and the answers come no slower than they did with fewer
// in flight (a link bound by its round trip), and halves on a 429, a 5xx or a failed
// transfer (additive increase, multiplicative decrease), between a floor of one and a
// ceiling. Where the answers slow down as more go at once (a busy backend, a full link),
// more sessions only share the same rate and make the longest session last longer.
// Sessions are admitted only while the files of those open fit a memory budget. The
// uploader asks before every request, so a lower limit takes effect at the next batch,
// not only when sessions end; a session sleeping out a Retry-After does not count.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "base/context.h"

namespace nuvemo::importer {

struct PacerSettings {
  int initial = 4;
  int ceiling = 32;
  // Bytes of session files open at once; a session larger than this still runs alone.
  uint64_t memoryBudget = 64 << 20;
  // The shortest span the acknowledged rate is measured over.
  std::chrono::milliseconds minEpoch{50};
  // The clock rates are measured with; empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> now{};
};

// What the answer to one request says about the link.
enum class RequestSignal { Acknowledged, Congested, Neutral };

class UploadPacer {
 public:
  using Clock = std::chrono::steady_clock;
  explicit UploadPacer(PacerSettings s);

  // Waits until fewer sessions are active than the limit and `cost` fits the budget; false
  // when the context ended first.
  bool openSession(const base::Context& ctx, uint64_t cost);
  void closeSession(uint64_t cost);

  // Waits until fewer requests are in flight than the limit; the time the request may go,
  // or none when the context ended first.
  std::optional<Clock::time_point> beginRequest(const base::Context& ctx);
  // `sentAt` is what beginRequest returned; `bytes` the body acknowledged.
  void endRequest(Clock::time_point sentAt, RequestSignal signal, uint64_t bytes);
  // Around a session's wait for a Retry-After: meanwhile another session may start.
  void pauseSession();
  void resumeSession();

  int limit() const;

 private:
  Clock::time_point now() const { return settings_.now ? settings_.now() : Clock::now(); }
  void endEpochLocked(Clock::time_point t);
  void startEpochLocked(Clock::time_point t);
  bool waitLocked(std::unique_lock<std::mutex>& lk, const base::Context& ctx, const auto& ready);

  const PacerSettings settings_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  int limit_;
  int open_ = 0;      // sessions admitted and not closed
  int paused_ = 0;    // of those, waiting out a Retry-After
  int inFlight_ = 0;  // requests sent and not answered
  uint64_t openCost_ = 0;
  // The current measurement: acknowledged bytes and answers since it began, and whether
  // the limit held anything back meanwhile (a limit nobody reaches is not raised).
  Clock::time_point epochStart_;
  uint64_t epochBytes_ = 0;
  int epochAcks_ = 0;
  Clock::duration epochLatency_{};  // summed over the answers
  bool limitReached_ = false;
  double lastRate_ = 0;  // bytes per second of the previous measurement; 0: none
  // The shortest mean time to an answer of any measurement since the last cut; zero: none.
  Clock::duration bestLatency_{};
  Clock::time_point lastCut_{};
};

}  // namespace nuvemo::importer
