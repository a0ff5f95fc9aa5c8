#include "sys/process.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>

#include "sys/pipe_io.h"

namespace nuvemo::sys {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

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

// A descriptor that becomes readable when the child exits, where the system has one.
int openPidfd(pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// One captured output stream.
struct Capture {
  int fd = -1;
  std::string* sink = nullptr;
  bool copyToStderr = false;
  std::size_t keepLast = 0;

  // Reads what is there; closes the pipe at its end.
  void drain() {
    char buf[65536];
    ssize_t n;
    do {
      n = ::read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return closeFd(fd);
    sink->append(buf, static_cast<size_t>(n));
    if (keepLast > 0 && sink->size() > keepLast) sink->erase(0, sink->size() - keepLast);
    if (copyToStderr) writeAll(2, buf, static_cast<size_t>(n));
  }
};

// Standard input fed from memory as fast as the child takes it, never blocking us.
struct Feed {
  int fd = -1;
  std::string_view data;
  std::size_t offset = 0;

  void start() {
    if (fd < 0) return;
    if (data.empty()) return closeFd(fd);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  void write() {
    ssize_t w = writeNoSigpipe(fd, data.data() + offset, data.size() - offset);
    if (w > 0) offset += static_cast<size_t>(w);
    // A child that stops reading early is not an error, as with Go's stdin copy.
    if ((w < 0 && errno != EAGAIN && errno != EINTR) || offset >= data.size()) closeFd(fd);
  }
};

// Moves the child's pipes until it has exited and they are drained (or the wait delay
// after its exit has run out), killing its group when the context ends or the deadline
// passes.
class Pump {
 public:
  Pump(const base::Context& ctx, Child& child, std::optional<Clock::time_point> deadline, milliseconds waitDelay)
      : ctx_(ctx), child_(child), deadline_(deadline), waitDelay_(waitDelay), pidfd_(openPidfd(child.pid())) {}
  ~Pump() {
    for (int* fd : {&in.fd, &out.fd, &err.fd, &pidfd_}) closeFd(*fd);
  }
  Pump(const Pump&) = delete;
  Pump& operator=(const Pump&) = delete;

  void run() {
    in.start();
    for (;;) {
      if (!child_.reaped()) noteExit();
      if (child_.reaped() && out.fd < 0 && err.fd < 0) return;
      const auto now = Clock::now();
      if (child_.reaped() && (now >= exitAt_ + waitDelay_ || ctx_.done())) {
        waitDelayExpired = true;
        return;
      }
      if (!child_.reaped() && !killCause) killIfDue(now);
      pollOnce(nextWait(now));
    }
  }

  Feed in;
  Capture out, err;
  base::Error killCause;  // why we killed the child, if we did
  bool waitDelayExpired = false;

 private:
  void noteExit() {
    if (!child_.tryReap()) return;
    exitAt_ = Clock::now();
    closeFd(in.fd);
    closeFd(pidfd_);
  }

  void killIfDue(Clock::time_point now) {
    if (ctx_.done()) {
      killCause = ctx_.err();
    } else if (deadline_ && now >= *deadline_) {
      killCause = base::Error::fromTag(base::kDeadlineExceeded);
    }
    if (!killCause) return;
    child_.killGroup();
    closeFd(in.fd);
  }

  // The context cannot be polled, so wake at least every 50 ms to look at it; without a
  // descriptor that reports the exit, look for it every 5 ms.
  milliseconds nextWait(Clock::time_point now) const {
    const bool running = !child_.reaped();
    milliseconds wait = running && pidfd_ < 0 ? milliseconds{5} : milliseconds{50};
    std::optional<Clock::time_point> until;
    if (!running) {
      until = exitAt_ + waitDelay_;
    } else if (!killCause) {
      until = deadline_;
    }
    if (until) wait = std::clamp(std::chrono::ceil<milliseconds>(*until - now), milliseconds{0}, wait);
    return wait;
  }

  void pollOnce(milliseconds wait) {
    pollfd fds[4];
    nfds_t n = 0;
    auto watch = [&](int fd, short events) {
      if (fd < 0) return -1;
      fds[n] = {fd, events, 0};
      return static_cast<int>(n++);
    };
    const int outAt = watch(out.fd, POLLIN);
    const int errAt = watch(err.fd, POLLIN);
    const int inAt = watch(in.fd, POLLOUT);
    watch(child_.reaped() ? -1 : pidfd_, POLLIN);
    if (::poll(fds, n, static_cast<int>(wait.count())) <= 0) return;
    if (outAt >= 0 && fds[outAt].revents != 0) out.drain();
    if (errAt >= 0 && fds[errAt].revents != 0) err.drain();
    if (inAt >= 0 && fds[inAt].revents != 0) in.write();
  }

  const base::Context& ctx_;
  Child& child_;
  std::optional<Clock::time_point> deadline_;
  milliseconds waitDelay_;
  int pidfd_;
  Clock::time_point exitAt_;
};

std::optional<Clock::time_point> deadlineOf(const base::Context& ctx, std::optional<milliseconds> timeout) {
  std::optional<Clock::time_point> deadline = ctx.deadline();
  if (timeout) {
    auto t = Clock::now() + *timeout;
    if (!deadline || t < *deadline) deadline = t;
  }
  return deadline;
}

ChildStream streamFor(Output mode) {
  switch (mode) {
    case Output::Capture:
    case Output::CaptureAndStderr: return ChildStream::Pipe;
    case Output::Inherit: return ChildStream::Inherit;
    case Output::ToStderr: return ChildStream::ToStderr;
    case Output::Discard: return ChildStream::Null;
  }
  return ChildStream::Null;
}

SpawnRequest spawnRequestFor(const ProcessRequest& req) {
  SpawnRequest spawn{req.argv, req.env, req.cwd};
  spawn.in = req.stdinData ? ChildStream::Pipe : ChildStream::Null;
  spawn.out = streamFor(req.stdoutMode);
  spawn.err = req.combineOutput ? ChildStream::ToStdout : streamFor(req.stderrMode);
  return spawn;
}

}  // namespace

ProcessResult runProcess(const base::Context& ctx, const ProcessRequest& req, std::optional<milliseconds> timeout) {
  ProcessResult r;
  const auto deadline = deadlineOf(ctx, timeout);
  auto child = spawnChild(ctx, spawnRequestFor(req));
  if (!child) {
    r.error = child.error();
    return r;
  }
  r.started = true;

  Pump pump(ctx, *child, deadline, req.waitDelay);
  pump.in = {child->releaseFd(0), req.stdinData ? std::string_view(*req.stdinData) : std::string_view()};
  pump.out = {child->releaseFd(1), &r.out, req.stdoutMode == Output::CaptureAndStderr, req.keepLast};
  pump.err = {child->releaseFd(2), &r.err, req.stderrMode == Output::CaptureAndStderr, req.keepLast};
  pump.run();

  const ChildExitStatus how = decodeWaitStatus(child->waitStatus());
  r.exitCode = how.exitCode;
  r.signal = how.signal;
  r.error = exitError(child->waitStatus(), pump.killCause);
  r.waitDelayExpired = pump.waitDelayExpired;
  if (!r.error && r.waitDelayExpired) r.error = base::Error::fromTag(kWaitDelayExpired);
  return r;
}

}  // namespace nuvemo::sys
