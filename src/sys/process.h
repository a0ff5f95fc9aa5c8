#pragma once
// The one way this program runs another program to completion: an argument vector (never
// a shell string), an optional full environment, captured or forwarded output, killed with
// its process group when the context ends or the timeout passes, and a bounded wait for the
// output pipes after the child exits so that a grandchild holding them cannot hang us.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "sys/child.h"
#include "sys/environ.h"

namespace nuvemo::sys {

// "exec: %q: executable file not found in $PATH" unwraps to this.
inline const base::ErrorTag kExecNotFound{"executable file not found in $PATH"};
// The child exited but its output pipes stayed open past the wait delay.
inline const base::ErrorTag kWaitDelayExpired{"exec: WaitDelay expired before I/O complete"};

// Where one output stream of the child goes.
enum class Output {
  Capture,           // into ProcessResult::out / err
  Inherit,           // the same stream of this process
  ToStderr,          // this process's standard error
  CaptureAndStderr,  // both captured and copied to this process's standard error
  Discard,           // the null device
};

// One program to run and what to do with its streams.
struct ProcessRequest {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH unless it holds a "/"
  // The child's whole environment as "NAME=value" entries; unset inherits ours. Our
  // secrets (kSecretEnvNames) are left out either way.
  std::optional<std::vector<std::string>> env;
  std::string cwd;                       // empty: our working directory
  std::optional<std::string> stdinData;  // unset: the null device
  Output stdoutMode = Output::Capture;
  Output stderrMode = Output::Capture;
  // Standard error joins standard output in one buffer (ProcessResult::out), in order.
  bool combineOutput = false;
  // Above zero: a captured stream keeps only its last keepLast bytes while it runs, so a
  // chatty child cannot grow our memory.
  std::size_t keepLast = 0;
  // Longest wait for the output pipes once the child has exited or been killed.
  std::chrono::milliseconds waitDelay{2000};
};

struct ProcessResult {
  std::string out;
  std::string err;
  int exitCode = -1;  // -1 when the child did not start or was ended by a signal
  int signal = 0;
  bool started = false;
  bool waitDelayExpired = false;
  // Empty on success. Otherwise worded as Go's os/exec: `exec: "x": executable file not
  // found in $PATH`, "fork/exec /p: <errno text>", "exit status 3", "signal: killed"
  // (with a ChildExitStatus payload). A kill caused by the context or the timeout also
  // unwraps to kCancelled or kDeadlineExceeded.
  base::Error error;
  bool ok() const { return !error; }
};

ProcessResult runProcess(const base::Context& ctx, const ProcessRequest& req,
                         std::optional<std::chrono::milliseconds> timeout = std::nullopt);

}  // namespace nuvemo::sys
