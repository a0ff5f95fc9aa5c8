#include "importer/upload_pacer.h"

#include <algorithm>

namespace nuvemo::importer {

namespace {
// How often a wait looks at its context: bounds how late an interrupt is noticed.
constexpr std::chrono::milliseconds kContextPoll{25};
}  // namespace

UploadPacer::UploadPacer(PacerSettings s) : settings_(s), limit_(std::clamp(s.initial, 1, std::max(s.ceiling, 1))) {
  startEpochLocked(now());
}

bool UploadPacer::waitLocked(std::unique_lock<std::mutex>& lk, const base::Context& ctx, const auto& ready) {
  while (!ready()) {
    if (ctx.done()) return false;
    changed_.wait_for(lk, kContextPoll);
  }
  return !ctx.done();
}

bool UploadPacer::openSession(const base::Context& ctx, uint64_t cost) {
  std::unique_lock lk(mu_);
  bool ok = waitLocked(lk, ctx, [&] {
    return open_ - paused_ < limit_ && open_ < settings_.ceiling &&
           (open_ == 0 || openCost_ + cost <= settings_.memoryBudget);
  });
  if (!ok) return false;
  ++open_;
  openCost_ += cost;
  return true;
}

void UploadPacer::closeSession(uint64_t cost) {
  {
    std::lock_guard lk(mu_);
    --open_;
    openCost_ -= std::min(cost, openCost_);
  }
  changed_.notify_all();
}

void UploadPacer::pauseSession() {
  {
    std::lock_guard lk(mu_);
    ++paused_;
  }
  changed_.notify_all();
}

void UploadPacer::resumeSession() {
  std::lock_guard lk(mu_);
  --paused_;
}

std::optional<UploadPacer::Clock::time_point> UploadPacer::beginRequest(const base::Context& ctx) {
  std::unique_lock lk(mu_);
  if (!waitLocked(lk, ctx, [&] { return inFlight_ < limit_; })) return std::nullopt;
  ++inFlight_;
  if (inFlight_ >= limit_) limitReached_ = true;
  return now();
}

void UploadPacer::endRequest(Clock::time_point sentAt, RequestSignal signal, uint64_t bytes) {
  {
    std::lock_guard lk(mu_);
    --inFlight_;
    const Clock::time_point t = now();
    if (signal == RequestSignal::Congested) {
      // One cut per round: answers to requests sent before the last cut add none.
      if (sentAt >= lastCut_) {
        limit_ = std::max(1, limit_ / 2);
        lastCut_ = t;
        lastRate_ = 0;
        bestLatency_ = {};
        startEpochLocked(t);
      }
    } else if (signal == RequestSignal::Acknowledged) {
      epochBytes_ += bytes;
      ++epochAcks_;
      epochLatency_ += t - sentAt;
      if (open_ - paused_ >= limit_) limitReached_ = true;
      if (epochAcks_ >= std::max(limit_, 4) && t - epochStart_ >= settings_.minEpoch) endEpochLocked(t);
    }
  }
  changed_.notify_all();
}

void UploadPacer::startEpochLocked(Clock::time_point t) {
  epochStart_ = t;
  epochBytes_ = 0;
  epochAcks_ = 0;
  epochLatency_ = {};
  limitReached_ = inFlight_ >= limit_ || open_ - paused_ >= limit_;
}

void UploadPacer::endEpochLocked(Clock::time_point t) {
  double secs = std::chrono::duration<double>(t - epochStart_).count();
  double rate = static_cast<double>(epochBytes_) / secs;
  const Clock::duration latency = epochLatency_ / epochAcks_;
  if (bestLatency_ == Clock::duration{} || latency < bestLatency_) bestLatency_ = latency;
  // One more session in flight adds about 1/limit to a rate bound by the round trip;
  // half of that counts as growth, less is noise or a saturated link. Answers a fifth
  // slower than the best mean wait in a queue somewhere: more at once would only queue.
  const bool grew = lastRate_ == 0 || rate > lastRate_ * (1.0 + 0.5 / limit_);
  const bool queued = latency * 5 > bestLatency_ * 6;
  if (grew && !queued && limitReached_ && limit_ < settings_.ceiling) ++limit_;
  lastRate_ = rate;
  startEpochLocked(t);
}

int UploadPacer::limit() const {
  std::lock_guard lk(mu_);
  return limit_;
}

}  // namespace nuvemo::importer
