#pragma once
#include "base/context.h"

namespace nuvemo::frame {

// A root context cancelled on SIGINT or SIGTERM. The signals are blocked in every thread
// and received by one dedicated thread, so no work runs inside a signal handler.
// Call before starting any other thread.
base::Context signalContext();

}  // namespace nuvemo::frame
