// How a child ended, in the words Go's os/exec uses for it.
#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "sys/child.h"

namespace nuvemo::sys {

namespace {

// Go's names for the signals a child is usually ended by.
std::string signalName(int sig) {
  switch (sig) {
    case SIGABRT: return "aborted";
    case SIGALRM: return "alarm clock";
    case SIGBUS: return "bus error";
    case SIGFPE: return "floating point exception";
    case SIGHUP: return "hangup";
    case SIGILL: return "illegal instruction";
    case SIGINT: return "interrupt";
    case SIGKILL: return "killed";
    case SIGPIPE: return "broken pipe";
    case SIGQUIT: return "quit";
    case SIGSEGV: return "segmentation fault";
    case SIGTERM: return "terminated";
    case SIGTRAP: return "trace/breakpoint trap";
    case SIGUSR1: return "user defined signal 1";
    case SIGUSR2: return "user defined signal 2";
    default: return "signal " + std::to_string(sig);
  }
}

}  // namespace

ChildExitStatus decodeWaitStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return {WEXITSTATUS(waitStatus), 0};
  if (WIFSIGNALED(waitStatus)) return {-1, WTERMSIG(waitStatus)};
  return {};
}

base::Error exitError(int waitStatus, const base::Error& killCause) {
  const ChildExitStatus how = decodeWaitStatus(waitStatus);
  if (how.exitCode > 0) return base::Error::withPayload("exit status " + std::to_string(how.exitCode), how);
  if (how.signal == 0) return {};
  std::string text = "signal: " + signalName(how.signal);
#ifdef WCOREDUMP
  if (WCOREDUMP(waitStatus)) text += " (core dumped)";
#endif
  return base::Error::withPayload(text, how, killCause ? &killCause : nullptr);
}

}  // namespace nuvemo::sys
