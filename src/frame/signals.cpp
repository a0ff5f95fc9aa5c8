#include "frame/signals.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace nuvemo::frame {

base::Context signalContext() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto [ctx, cancel] = base::Context::background().withCancel();
  std::thread([set, cancel = cancel] {
    while (true) {
      int sig = 0;
      if (sigwait(&set, &sig) == 0) cancel();
    }
  }).detach();
  return ctx;
}

}  // namespace nuvemo::frame
