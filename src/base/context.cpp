#include "base/context.h"

#include <condition_variable>
#include <mutex>

namespace nuvemo::base {

namespace {
std::mutex& wakeMutex() {
  static std::mutex m;
  return m;
}
std::condition_variable& wakeCv() {
  static std::condition_variable cv;
  return cv;
}
}  // namespace

struct Context::State {
  std::shared_ptr<State> parent;
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<State> base;  // set only on contexts made by withBase
  bool cancelled = false;       // guarded by wakeMutex()
};

Context Context::background() { return Context(std::make_shared<State>()); }

std::pair<Context, Context::CancelFn> Context::withCancel() const {
  auto st = std::make_shared<State>();
  st->parent = s_;
  std::weak_ptr<State> weak = st;
  CancelFn cancel = [weak] {
    if (auto s = weak.lock()) {
      {
        std::lock_guard lock(wakeMutex());
        s->cancelled = true;
      }
      wakeCv().notify_all();
    }
  };
  return {Context(st), cancel};
}

std::pair<Context, Context::CancelFn> Context::withTimeout(Clock::duration timeout) const {
  auto [ctx, cancel] = withCancel();
  auto at = Clock::now() + timeout;
  auto parentDeadline = deadline();
  ctx.s_->deadline = parentDeadline && *parentDeadline < at ? *parentDeadline : at;
  return {ctx, cancel};
}

Context Context::withBase(const Context& base) const {
  auto st = std::make_shared<State>();
  st->parent = s_;
  st->base = base.s_;
  return Context(st);
}

Context Context::baseContext() const {
  for (auto s = s_; s; s = s->parent) {
    if (s->base) return Context(s->base);
  }
  return *this;
}

std::optional<Context::Clock::time_point> Context::deadline() const {
  std::optional<Clock::time_point> best;
  for (auto s = s_; s; s = s->parent) {
    if (s->deadline && (!best || *s->deadline < *best)) best = s->deadline;
  }
  return best;
}

Error Context::err() const {
  {
    std::lock_guard lock(wakeMutex());
    for (auto s = s_; s; s = s->parent) {
      if (s->cancelled) return Error::fromTag(kCancelled);
    }
  }
  auto dl = deadline();
  if (dl && Clock::now() >= *dl) return Error::fromTag(kDeadlineExceeded);
  return Error();
}

bool Context::done() const { return static_cast<bool>(err()); }

bool Context::waitFor(Clock::duration d) const {
  auto until = Clock::now() + d;
  auto dl = deadline();
  if (dl && *dl < until) until = *dl;
  std::unique_lock lock(wakeMutex());
  auto cancelled = [this] {
    for (auto s = s_; s; s = s->parent) {
      if (s->cancelled) return true;
    }
    return false;
  };
  wakeCv().wait_until(lock, until, cancelled);
  lock.unlock();
  return done();
}

}  // namespace nuvemo::base
