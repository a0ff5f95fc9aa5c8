#include "sys/process.h"
#include "sys/pipe_io.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sys/lookpath.h"

extern char** environ;

namespace nuvemo::sys {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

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

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

int openPidfd(pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

struct Reader {
  int fd = -1;
  std::string* sink = nullptr;
  bool copyToStderr = false;
  std::size_t keepLast = 0;
};

// Spawn-time plumbing: the pipes and the child's file actions.
struct Plumbing {
  int stdinWrite = -1;
  Reader out, err;
  std::vector<int> childEnds;
  posix_spawn_file_actions_t actions;
  bool failed = false;
  int failErr = 0;

  Plumbing() { posix_spawn_file_actions_init(&actions); }
  ~Plumbing() {
    posix_spawn_file_actions_destroy(&actions);
    closeChildEnds();
    closeFd(stdinWrite);
    closeFd(out.fd);
    closeFd(err.fd);
  }
  void closeChildEnds() {
    for (int& fd : childEnds) closeFd(fd);
    childEnds.clear();
  }
  bool makePipe(int fds[2]) {
    if (cloexecPipe(fds) != 0) {
      failed = true;
      failErr = errno;
      return false;
    }
    return true;
  }
  void setupStdin(const std::optional<std::string>& data) {
    if (!data) {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      return;
    }
    int fds[2];
    if (!makePipe(fds)) return;
    childEnds.push_back(fds[0]);
    stdinWrite = fds[1];
    ::fcntl(stdinWrite, F_SETFL, ::fcntl(stdinWrite, F_GETFL) | O_NONBLOCK);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  }
  void setupOutput(int target, Output mode, Reader& reader, std::string* sink) {
    switch (mode) {
      case Output::Inherit: return;
      case Output::ToStderr:
        if (target != 2) posix_spawn_file_actions_adddup2(&actions, 2, target);
        return;
      case Output::Discard: posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0); return;
      case Output::Capture:
      case Output::CaptureAndStderr: {
        int fds[2];
        if (!makePipe(fds)) return;
        childEnds.push_back(fds[1]);
        reader.fd = fds[0];
        reader.sink = sink;
        reader.copyToStderr = mode == Output::CaptureAndStderr;
        posix_spawn_file_actions_adddup2(&actions, fds[1], target);
        return;
      }
    }
  }
};

bool drain(Reader& r) {
  char buf[65536];
  ssize_t n;
  do {
    n = ::read(r.fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    closeFd(r.fd);
    return false;
  }
  r.sink->append(buf, static_cast<size_t>(n));
  if (r.keepLast > 0 && r.sink->size() > r.keepLast) r.sink->erase(0, r.sink->size() - r.keepLast);
  if (r.copyToStderr) writeAll(2, buf, static_cast<size_t>(n));
  return true;
}

void killGroup(pid_t pid) {
  if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

}  // namespace

bool isOurSecret(std::string_view entry) {
  for (std::string_view name : kSecretEnvNames) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
      return true;
  }
  return false;
}

std::vector<std::string> currentEnviron() {
  std::vector<std::string> out;
  for (char** e = ::environ; e != nullptr && *e != nullptr; ++e) {
    if (!isOurSecret(*e)) out.emplace_back(*e);
  }
  return out;
}

void setEnv(std::vector<std::string>& env, std::string_view name, std::string_view value) {
  // Every entry of the name goes, so no earlier or later duplicate can shadow the new value.
  std::erase_if(env, [&](const std::string& e) {
    return e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=';
  });
  env.push_back(std::string(name) + "=" + std::string(value));
}

std::optional<std::string> getEnv(const std::vector<std::string>& env, std::string_view name) {
  std::optional<std::string> found;
  for (const auto& e : env) {
    if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=') {
      found = e.substr(name.size() + 1);
    }
  }
  return found;
}

ProcessResult runProcess(const base::Context& ctx, const ProcessSpec& spec, std::optional<milliseconds> timeout) {
  ProcessResult r;
  if (spec.argv.empty()) {
    r.error = base::Error("exec: no command");
    return r;
  }
  std::string path = spec.argv[0];
  if (path.find('/') == std::string::npos) {
    auto found = lookPath(path);
    if (!found) {
      r.error = found.error();
      return r;
    }
    path = *found;
  }
  if (!spec.cwd.empty()) {
    struct stat st {};
    if (::stat(spec.cwd.c_str(), &st) != 0) {
      r.error = base::pathError("chdir", spec.cwd, errno);
      return r;
    }
  }
  if (ctx.done()) {
    r.error = ctx.err();
    return r;
  }

  std::optional<Clock::time_point> deadline = ctx.deadline();
  if (timeout) {
    auto t = Clock::now() + *timeout;
    if (!deadline || t < *deadline) deadline = t;
  }

  Plumbing pl;
  pl.setupStdin(spec.stdinData);
  pl.setupOutput(1, spec.stdoutMode, pl.out, &r.out);
  if (spec.combineOutput) {
    posix_spawn_file_actions_adddup2(&pl.actions, 1, 2);
  } else {
    pl.setupOutput(2, spec.stderrMode, pl.err, &r.err);
  }
  pl.out.keepLast = pl.err.keepLast = spec.keepLast;
  if (pl.failed) {
    r.error = base::Error::wrap("exec: pipe", base::errnoError(pl.failErr));
    return r;
  }
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&pl.actions, spec.cwd.c_str());

  // The child gets its own process group (so a kill reaches its children too), no
  // blocked signals and default dispositions, whatever this process had set up.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Our secrets stay with us, also when a caller copied them into the environment it built.
  const std::vector<std::string> inherited = spec.env ? std::vector<std::string>() : currentEnviron();
  std::vector<char*> envp;
  for (const auto& e : spec.env ? *spec.env : inherited) {
    if (!isOurSecret(e)) envp.push_back(const_cast<char*>(e.c_str()));
  }
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &pl.actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  pl.closeChildEnds();
  if (rc != 0) {
    r.error = base::pathError("fork/exec", path, rc);
    return r;
  }
  r.started = true;

  const std::string empty;
  const std::string& input = spec.stdinData ? *spec.stdinData : empty;
  size_t inputOff = 0;
  if (pl.stdinWrite >= 0 && input.empty()) closeFd(pl.stdinWrite);

  int pidfd = openPidfd(pid);
  int status = 0;
  bool exited = false;
  Clock::time_point exitAt;
  base::Error killCause;

  for (;;) {
    if (!exited) {
      pid_t w;
      do {
        w = ::waitpid(pid, &status, WNOHANG);
      } while (w < 0 && errno == EINTR);
      if (w == pid || (w < 0 && errno == ECHILD)) {
        exited = true;
        exitAt = Clock::now();
        closeFd(pl.stdinWrite);
        closeFd(pidfd);
      }
    }
    if (exited && pl.out.fd < 0 && pl.err.fd < 0) break;
    auto now = Clock::now();
    if (exited && (now >= exitAt + spec.waitDelay || ctx.done())) {
      r.waitDelayExpired = true;
      break;
    }
    if (!exited && !killCause) {
      if (ctx.done()) {
        killCause = ctx.err();
      } else if (deadline && now >= *deadline) {
        killCause = base::Error::fromTag(base::kDeadlineExceeded);
      }
      if (killCause) {
        killGroup(pid);
        closeFd(pl.stdinWrite);
      }
    }

    // The context cannot be polled, so wake at least every 50 ms to look at it.
    milliseconds wait{50};
    if (!exited && pidfd < 0) wait = milliseconds{5};
    std::optional<Clock::time_point> until;
    if (exited) {
      until = exitAt + spec.waitDelay;
    } else if (!killCause) {
      until = deadline;
    }
    if (until) {
      auto left = std::chrono::ceil<milliseconds>(*until - now);
      wait = std::clamp(left, milliseconds{0}, wait);
    }

    pollfd fds[4];
    nfds_t n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (pl.out.fd >= 0) {
      outIdx = static_cast<int>(n);
      fds[n++] = {pl.out.fd, POLLIN, 0};
    }
    if (pl.err.fd >= 0) {
      errIdx = static_cast<int>(n);
      fds[n++] = {pl.err.fd, POLLIN, 0};
    }
    if (pl.stdinWrite >= 0) {
      inIdx = static_cast<int>(n);
      fds[n++] = {pl.stdinWrite, POLLOUT, 0};
    }
    if (!exited && pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
    int pr = ::poll(fds, n, static_cast<int>(wait.count()));
    if (pr <= 0) continue;
    if (outIdx >= 0 && fds[outIdx].revents != 0) drain(pl.out);
    if (errIdx >= 0 && fds[errIdx].revents != 0) drain(pl.err);
    if (inIdx >= 0 && fds[inIdx].revents != 0) {
      ssize_t w = writeNoSigpipe(pl.stdinWrite, input.data() + inputOff, input.size() - inputOff);
      if (w > 0) inputOff += static_cast<size_t>(w);
      // A child that stops reading early is not an error, as with Go's stdin copy.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || inputOff >= input.size()) closeFd(pl.stdinWrite);
    }
  }
  closeFd(pidfd);

  if (WIFEXITED(status)) {
    r.exitCode = WEXITSTATUS(status);
    if (r.exitCode != 0) {
      r.error = base::Error::withPayload("exit status " + std::to_string(r.exitCode), ExitError{r.exitCode, 0});
    }
  } else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
    std::string text = "signal: " + signalName(r.signal);
#ifdef WCOREDUMP
    if (WCOREDUMP(status)) text += " (core dumped)";
#endif
    r.error = base::Error::withPayload(text, ExitError{-1, r.signal}, killCause ? &killCause : nullptr);
  }
  if (!r.error && r.waitDelayExpired) r.error = base::Error::fromTag(kWaitDelayExpired);
  return r;
}

}  // namespace nuvemo::sys
