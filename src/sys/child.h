#pragma once
// Starting a child process and learning how it ended. A child runs an argument vector
// (never a shell string) with an environment that holds none of our secrets, in a process
// group of its own with a clean signal state; the parent ends of its pipes are inherited
// by no other child. What is done with the pipes meanwhile is the caller's business.
#include <sys/types.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace nuvemo::sys {

// How one standard stream of the child is connected.
enum class ChildStream {
  Null,      // the null device
  Pipe,      // a pipe whose other end the Child handle holds
  Inherit,   // the same stream of this process
  ToStderr,  // this process's standard error
  ToStdout,  // the child's own standard output (standard error joins it, in order)
};

struct SpawnRequest {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH unless it holds a "/"
  // The child's whole environment as "NAME=value" entries; unset inherits ours. Our
  // secrets are left out either way.
  std::optional<std::vector<std::string>> env;
  std::string cwd;  // empty: our working directory
  ChildStream in = ChildStream::Null;
  ChildStream out = ChildStream::Pipe;
  ChildStream err = ChildStream::Pipe;
};

// The payload of an "exec: pipe: …" start failure: the stream whose pipe could not be made.
struct ChildPipeFailure {
  int stream = 0;
  int err = 0;  // errno
};

// A started child and the parent ends of its pipes.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child still running is killed and reaped, so none outlives its handle.
  ~Child();

  pid_t pid() const { return pid_; }
  // Hands the parent end of a piped stream (0, 1 or 2) to the caller, who closes it; -1
  // when that stream is not piped.
  int releaseFd(int stream);
  // SIGKILL to the child's process group, so whatever it started dies with it. Does
  // nothing once the child is reaped, so a reused process id is never hit.
  void killGroup() const;
  // Reaps the child if it has exited; true once it is reaped.
  bool tryReap();
  // Waits until the child has exited.
  void reap();
  bool reaped() const { return reaped_; }
  // How it ended, as waitpid reports it; 0 before it is reaped.
  int waitStatus() const { return status_; }

 private:
  friend base::Result<Child> spawnChild(const base::Context& ctx, const SpawnRequest& req);
  Child(pid_t pid, std::array<int, 3> fds) : pid_(pid), fds_(fds) {}
  void closeAll();

  pid_t pid_ = -1;
  std::array<int, 3> fds_{-1, -1, -1};
  bool reaped_ = false;
  int status_ = 0;
};

// Looks up the program, checks the working folder and starts the child unless the context
// is already done. Failures read as Go's os/exec: `exec: "x": executable file not found in
// $PATH`, "chdir /p: <errno text>", "fork/exec /p: <errno text>", "exec: no command".
base::Result<Child> spawnChild(const base::Context& ctx, const SpawnRequest& req);

// How a child ended; the payload of an "exit status N" / "signal: X" error, found with
// as<ChildExitStatus>().
struct ChildExitStatus {
  int exitCode = -1;  // -1 when the child was ended by a signal
  int signal = 0;
};
ChildExitStatus decodeWaitStatus(int waitStatus);
// Empty for exit status 0; otherwise "exit status 3", "signal: killed", "signal: aborted
// (core dumped)". A signal death we caused unwraps to `killCause` (cancelled, deadline).
base::Error exitError(int waitStatus, const base::Error& killCause = {});

}  // namespace nuvemo::sys
