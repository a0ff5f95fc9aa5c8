#pragma once
// A bounded wait for a signal (sigtimedwait, which macOS lacks).
#include <signal.h>

#include <chrono>

namespace nuvemo::sys {

// Waits at most `timeout` for one of the signals in `set`, which every thread must block.
// Returns the signal taken, or 0 when the time ran out.
int waitSignalFor(const sigset_t& set, std::chrono::nanoseconds timeout);

}  // namespace nuvemo::sys
