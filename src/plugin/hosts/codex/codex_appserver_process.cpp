// The app-server child process: spawned with pipes on all three standard streams, killed
// when the context ends, and given a bounded time to exit once its input is closed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "plugin/hosts/codex/codex_apprpc.h"
#include "plugin/hosts/codex/codex_cli.h"
#include "sys/lookpath.h"
#include "sys/pipe_io.h"
#include "sys/process.h"

extern char** environ;

namespace nuvemo::plugin {

using base::Error;
using namespace std::chrono_literals;

codexAppServerFactory newCodexAppServerClientFn = spawnCodexAppServer;

namespace {

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Pipes {
  int fds[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  ~Pipes() {
    for (auto& p : fds) {
      closeFd(p[0]);
      closeFd(p[1]);
    }
  }
  int take(int stream, int end) {
    int fd = fds[stream][end];
    fds[stream][end] = -1;
    return fd;
  }
};

void killGroup(pid_t pid) {
  if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

}  // namespace

base::Result<std::unique_ptr<codexAppServerClient>> spawnCodexAppServer(const base::Context& ctx,
                                                                        const std::string& executable) {
  auto env = codexCommandEnv();
  if (!env) return base::fail(env.error());
  Pipes p;
  if (sys::cloexecPipe(p.fds[0]) != 0) {
    return base::fail(Error::wrap("open codex app-server stdin", base::errnoError(errno)));
  }
  if (sys::cloexecPipe(p.fds[1]) != 0) {
    return base::fail(Error::wrap("open codex app-server stdout", base::errnoError(errno)));
  }
  if (sys::cloexecPipe(p.fds[2]) != 0) {
    return base::fail(Error::wrap("start codex app-server", base::errnoError(errno)));
  }
  std::string path = executable;
  if (path.find('/') == std::string::npos) {
    auto found = sys::lookPath(path);
    if (!found) return base::fail(Error::wrap("start codex app-server", found.error()));
    path = *found;
  }
  if (ctx.done()) return base::fail(Error::wrap("start codex app-server", ctx.err()));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, p.fds[0][0], 0);
  posix_spawn_file_actions_adddup2(&actions, p.fds[1][1], 1);
  posix_spawn_file_actions_adddup2(&actions, p.fds[2][1], 2);
  // Own process group, so a kill reaches anything the server started; clean signal state.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args{executable, "app-server", "--stdio"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : *env) {
    if (!sys::isOurSecret(e)) envp.push_back(e.data());
  }
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    return base::fail(Error::wrap("start codex app-server", base::pathError("fork/exec", path, rc)));
  }
  closeFd(p.fds[0][0]);
  closeFd(p.fds[1][1]);
  closeFd(p.fds[2][1]);
  return std::unique_ptr<codexAppServerClient>(
      new codexAppServerProcess(ctx, pid, p.take(0, 1), p.take(1, 0), p.take(2, 0)));
}

codexAppServerProcess::codexAppServerProcess(const base::Context& ctx, pid_t pid, int stdinFd, int stdoutFd,
                                             int stderrFd)
    : ctx_(ctx), client_(newCodexRPCClient(stdinFd, stdoutFd)), pid_(pid), stderrFd_(stderrFd) {
  if (sys::cloexecPipe(stopPipe_) != 0) stopPipe_[0] = stopPipe_[1] = -1;
  watcher_ = std::thread([this] { watch(); });
}

codexAppServerProcess::~codexAppServerProcess() {
  (void)Close();
  closeFd(stopPipe_[0]);
  closeFd(stopPipe_[1]);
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
        closeFd(stderrFd_);
        {
          std::lock_guard lock(mu_);
          stderrDone_ = true;
        }
        stderrCv_.notify_all();
      }
    }
    if (stopPipe_[0] < 0 || fds[stopIdx].revents != 0) break;
    if (!killed && ctx_.done()) {
      std::lock_guard lock(mu_);
      if (!reaped_) killGroup(pid_);
      killed = true;
    }
  }
  closeFd(stderrFd_);
}

void codexAppServerProcess::reap() {
  const auto deadline = std::chrono::steady_clock::now() + codexAppServerCloseTimeout;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (reaped_) return;
      int status = 0;
      pid_t w = ::waitpid(pid_, &status, WNOHANG);
      if (w == pid_ || (w < 0 && errno == ECHILD)) {
        reaped_ = true;
        return;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(5ms);
  }
  std::lock_guard lock(mu_);
  killGroup(pid_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
  reaped_ = true;
}

base::Status codexAppServerProcess::Close() {
  base::Status st = client_->Close();
  if (!watcher_.joinable()) return st;
  reap();
  // The output pipes get the same bound once the child is gone.
  const auto deadline = std::chrono::steady_clock::now() + codexAppServerCloseTimeout;
  client_->stopReader(codexAppServerCloseTimeout);
  {
    std::unique_lock lock(mu_);
    stderrCv_.wait_until(lock, deadline, [this] { return stderrDone_; });
  }
  if (stopPipe_[1] >= 0) {
    char b = 1;
    (void)!::write(stopPipe_[1], &b, 1);
  }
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

std::string codexAppServerProcess::Stderr() const {
  std::lock_guard lock(mu_);
  return trimForHint(stderr_);
}

}  // namespace nuvemo::plugin
