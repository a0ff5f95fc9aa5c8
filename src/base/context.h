#pragma once
// Cancellation, deadline and the base context of a command. Deadlines are checked when
// asked, so no timer threads exist; waits wake on cancellation or at the deadline.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace nuvemo::base {

class Context {
 public:
  using Clock = std::chrono::steady_clock;
  using CancelFn = std::function<void()>;

  static Context background();

  // A child that is done when this one is, or when its cancel function runs.
  std::pair<Context, CancelFn> withCancel() const;
  // A child that also ends at now + timeout.
  std::pair<Context, CancelFn> withTimeout(Clock::duration timeout) const;
  // A child that carries `base` as the context work may fall back to past this one's limit.
  Context withBase(const Context& base) const;
  // The stored base context, or this context itself when none is stored.
  Context baseContext() const;

  bool done() const;
  // kCancelled or kDeadlineExceeded once done; an empty error before.
  Error err() const;
  std::optional<Clock::time_point> deadline() const;
  // Sleeps up to `d`; returns true as soon as the context is done.
  bool waitFor(Clock::duration d) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace nuvemo::base
