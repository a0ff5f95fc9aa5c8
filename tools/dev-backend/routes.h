#pragma once
// The HTTP routes of the dev backend.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "store.h"

namespace httplib {
class Server;
}

namespace devbackend {

// Wakes every delayed answer at shutdown so the server never hangs on a fault's delay.
class Stopper {
 public:
  void stop();
  // Sleeps up to ms milliseconds; false when woken by stop().
  bool sleepFor(int ms);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

// `dump` writes the state to the --dump file (if any) and returns an error text or "".
void installRoutes(httplib::Server& svr, Store& store, Stopper& stopper, std::function<std::string()> dump);

}  // namespace devbackend
