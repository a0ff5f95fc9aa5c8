#include "sys/signal_wait.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace nuvemo::sys {

namespace {

int firstSignalOf(const sigset_t& set) {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&set, sig) == 1) return sig;
  }
  return 0;
}

struct Waited {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int sig = 0;
};

}  // namespace

// A helper thread sits in sigwait; when the time is up it is woken by one of the signals
// sent to it alone. A real signal that arrives in that same instant may be taken for the
// wake-up, which callers cannot tell from a timeout anyway.
int waitSignalFor(const sigset_t& set, std::chrono::nanoseconds timeout) {
  int wake = firstSignalOf(set);
  if (wake == 0) return 0;
  Waited waited;
  std::thread waiter([&waited, &set] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {}
    std::lock_guard lk(waited.mu);
    waited.done = true;
    waited.sig = sig;
    waited.cv.notify_all();
  });
  bool arrived = false;
  {
    std::unique_lock lk(waited.mu);
    arrived = waited.cv.wait_for(lk, timeout, [&] { return waited.done; });
  }
  if (!arrived) pthread_kill(waiter.native_handle(), wake);
  waiter.join();
  return arrived ? waited.sig : 0;
}

}  // namespace nuvemo::sys
