#pragma once
#include "base/context.h"

namespace nuvemo::frame {

// A root context cancelled on SIGINT or SIGTERM. The signals are blocked in every thread
// and received by one dedicated thread, so no work runs inside a signal handler.
// Work that has not ended within a short grace period after the signal (or at a second
// signal) is cut short: pending temporary files are removed and the process exits 130.
// Call before starting any other thread.
base::Context signalContext();

// True once SIGINT or SIGTERM arrived; the command then ends with exit 130 however its
// work finished.
bool signalReceived();

}  // namespace nuvemo::frame
