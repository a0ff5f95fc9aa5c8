// The app-server child process: spawned with pipes on all three standard streams, killed
// when the context ends, and given a bounded time to exit once its input is closed.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "plugin/hosts/codex/codex_apprpc.h"
#include "plugin/hosts/codex/codex_cli.h"
#include "sys/pipe_io.h"

namespace nuvemo::plugin {

using base::Error;
using namespace std::chrono_literals;

codexAppServerFactory newCodexAppServerClientFn = spawnCodexAppServer;

namespace {

// A pipe that could not be made names the stream it was for; anything else failed the start.
Error startError(const Error& cause) {
  // `stream` indexes the prefixes: 0 is standard input, 1 standard output. A failed standard error
  // pipe, 2, gets the same wording as a failed start.
  if (const auto* pipe = cause.as<sys::ChildPipeFailure>()) {
    static const char* const kPrefixes[] = {"open codex app-server stdin", "open codex app-server stdout",
                                            "start codex app-server"};
    return Error::wrap(kPrefixes[pipe->stream], base::errnoError(pipe->err));
  }
  return Error::wrap("start codex app-server", cause);
}

}  // namespace

base::Result<std::unique_ptr<codexAppServerClient>> spawnCodexAppServer(const base::Context& ctx,
                                                                        const std::string& executable) {
  // The environment carries CODEX_HOME, so the app-server works on the same config folder as the
  // rest of this integration.
  auto env = codexCommandEnv();
  if (!env) return base::fail(env.error());
  sys::SpawnRequest req;
  req.argv = {executable, "app-server", "--stdio"};
  req.env = std::move(*env);
  req.in = req.out = req.err = sys::ChildStream::Pipe;
  auto child = sys::spawnChild(ctx, req);
  if (!child) return base::fail(startError(child.error()));
  // The constructor is private and open to this friend function only, so std::make_unique could
  // not call it.
  return std::unique_ptr<codexAppServerClient>(new codexAppServerProcess(ctx, std::move(*child)));
}

// Members are initialised in declaration order: client_ takes descriptors 0 and 1 while `child` is
// still whole, then child_ takes over the rest and gives up descriptor 2.
codexAppServerProcess::codexAppServerProcess(const base::Context& ctx, sys::Child child)
    : ctx_(ctx),
      client_(newCodexRPCClient(child.releaseFd(0), child.releaseFd(1))),
      child_(std::move(child)),
      stderrFd_(child_.releaseFd(2)) {
  if (sys::cloexecPipe(stopPipe_) != 0) stopPipe_[0] = stopPipe_[1] = -1;
  watcher_ = std::thread([this] { watch(); });
}

codexAppServerProcess::~codexAppServerProcess() {
  (void)Close();
  sys::closeFd(stopPipe_[0]);
  sys::closeFd(stopPipe_[1]);
}

// Collects standard error and kills the child once the context ends.
void codexAppServerProcess::watch() {
  char buf[8192];
  bool killed = false;
  for (;;) {
    pollfd fds[2];
    nfds_t n = 0;
    int errIdx = -1;
    if (stderrFd_ >= 0) {
      errIdx = static_cast<int>(n);
      fds[n++] = {stderrFd_, POLLIN, 0};
    }
    int stopIdx = static_cast<int>(n);
    fds[n++] = {stopPipe_[0], POLLIN, 0};
    ::poll(fds, n, 50);
    if (errIdx >= 0 && fds[errIdx].revents != 0) {
      ssize_t r = ::read(stderrFd_, buf, sizeof buf);
      if (r > 0) {
        std::lock_guard lock(mu_);
        stderr_.append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        sys::closeFd(stderrFd_);
        {
          std::lock_guard lock(mu_);
          // Lets Close stop waiting for more text. The loop itself goes on, because the context
          // can still end while the child runs.
          stderrDone_ = true;
        }
        stderrCv_.notify_all();
      }
    }
    // Tested after the read above, so output that is ready together with the stop byte still gets
    // one read.
    if (stopPipe_[0] < 0 || fds[stopIdx].revents != 0) break;
    // The 50 ms poll limit is what brings the loop here when nothing is written. The kill is sent
    // once, and collecting continues until Close writes the stop byte.
    if (!killed && ctx_.done()) {
      std::lock_guard lock(mu_);
      child_.killGroup();
      killed = true;
    }
  }
  sys::closeFd(stderrFd_);
}

// Tries every 5 ms until codexAppServerCloseTimeout, about 200 times at 1 s, and releases mu_ in
// between so that watch can store output or kill. After that the group is killed, and the blocking
// reap leaves no zombie.
void codexAppServerProcess::reap() {
  const auto deadline = std::chrono::steady_clock::now() + codexAppServerCloseTimeout;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (child_.tryReap()) return;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(5ms);
  }
  std::lock_guard lock(mu_);
  child_.killGroup();
  child_.reap();
}

// The order matters: closing the input tells the child to exit, reap makes sure that it has, and
// only then are its output streams given time to end. A joined watcher marks an earlier full
// close, so the destructor can call this again. The status reports only the closing of the input.
base::Status codexAppServerProcess::Close() {
  base::Status st = client_->Close();
  if (!watcher_.joinable()) return st;
  reap();
  // The output pipes get the same bound once the child is gone.
  const auto deadline = std::chrono::steady_clock::now() + codexAppServerCloseTimeout;
  // The deadline was fixed before this wait, so both streams share it: if the reader takes 0.7 s
  // of a 1 s limit, standard error has 0.3 s left.
  client_->stopReader(codexAppServerCloseTimeout);
  {
    std::unique_lock lock(mu_);
    stderrCv_.wait_until(lock, deadline, [this] { return stderrDone_; });
  }
  if (stopPipe_[1] >= 0) {
    char b = 1;
    (void)!::write(stopPipe_[1], &b, 1);
  }
  // Must come before the destructor closes the stop pipe, which watch is still polling.
  watcher_.join();
  return st;
}

base::Status codexAppServerProcess::Notify(const std::string& method, const codec::Value& params) {
  return client_->Notify(method, params);
}

base::Result<codec::Value> codexAppServerProcess::Request(const base::Context& ctx, const std::string& method,
                                                          const codec::Value& params) {
  return client_->Request(ctx, method, params);
}

// Can be called while the child runs: watch appends under the same lock. Before any output the
// result is "(no output)".
std::string codexAppServerProcess::Stderr() const {
  std::lock_guard lock(mu_);
  return trimForHint(stderr_);
}

}  // namespace nuvemo::plugin
