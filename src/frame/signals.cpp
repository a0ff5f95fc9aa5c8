#include "frame/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "output/cli_error.h"
#include "sys/files.h"
#include "sys/signal_wait.h"

namespace nuvemo::frame {

namespace {

std::atomic<bool> received{false};

// Long enough for cancelled work to render its own "cancelled" error, short enough that
// nothing the program waits on (a lock, a stuck peer) can keep it alive.
constexpr std::chrono::seconds kGrace{2};

}  // namespace

base::Context signalContext() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto [ctx, cancel] = base::Context::background().withCancel();
  std::thread([set, cancel = cancel] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {}
    received.store(true);
    cancel();
    // A second signal or the end of the grace period: stop here. Every file write is a
    // rename of a complete temporary file, so files stay old or new.
    sys::waitSignalFor(set, kGrace);
    sys::removePendingTemps();
    ::_exit(output::ExitCancelled);
  }).detach();
  return ctx;
}

bool signalReceived() { return received.load(); }

}  // namespace nuvemo::frame
