/*
 * Starts a command with posix_spawn and owns the process until it has been waited for. Command,
 * directory and context are checked first; then the stream setup and the spawn attributes are
 * collected, and after the spawn the parent's pipe ends move into the returned Child. Destroying a
 * Child closes the ends it still holds, then kills and reaps a process not yet waited for, so no
 * zombie stays behind. The reaped flag keeps later calls from signalling a process id that the
 * system may have reused.
 */
#include "sys/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "sys/environ.h"
#include "sys/lookpath.h"
#include "sys/pipe_io.h"

namespace nuvemo::sys {

namespace {

// The child's file actions and the pipes made for them; the parent ends survive the spawn.
class Plumbing {
 public:
  Plumbing() { posix_spawn_file_actions_init(&actions_); }
  // Also covers a failure halfway through the setup, closing the pipes made so far; after a
  // successful spawn the parent ends were handed over and the array holds only -1.
  ~Plumbing() {
    posix_spawn_file_actions_destroy(&actions_);
    closeChildEnds();
    for (int& fd : parent_) closeFd(fd);
  }
  Plumbing(const Plumbing&) = delete;
  Plumbing& operator=(const Plumbing&) = delete;

  base::Status connect(int stream, ChildStream how) {
    switch (how) {
      case ChildStream::Inherit: return {};
      case ChildStream::Null:
        posix_spawn_file_actions_addopen(&actions_, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
        return {};
      case ChildStream::ToStderr:
        // A stream pointed at itself needs no action and is simply inherited.
        if (stream != 2) posix_spawn_file_actions_adddup2(&actions_, 2, stream);
        return {};
      case ChildStream::ToStdout:
        if (stream != 1) posix_spawn_file_actions_adddup2(&actions_, 1, stream);
        return {};
      case ChildStream::Pipe: return makePipe(stream);
    }
    return {};
  }
  void changeDir(const std::string& cwd) { posix_spawn_file_actions_addchdir_np(&actions_, cwd.c_str()); }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  void closeChildEnds() {
    for (int& fd : child_) closeFd(fd);
  }
  std::array<int, 3> releaseParentEnds() { return std::exchange(parent_, {-1, -1, -1}); }

 private:
  base::Status makePipe(int stream) {
    int fds[2];
    if (cloexecPipe(fds) != 0) {
      // Saved at once, because later calls may change errno before the error is built.
      int err = errno;
      base::Error cause = base::errnoError(err);
      return base::fail(base::Error::withPayload("exec: pipe: " + cause.text(), ChildPipeFailure{stream, err}, &cause));
    }
    // The child reads its input from the read end and writes its output into the write end.
    const bool input = stream == 0;
    child_[stream] = fds[input ? 0 : 1];
    parent_[stream] = fds[input ? 1 : 0];
    posix_spawn_file_actions_adddup2(&actions_, child_[stream], stream);
    return {};
  }

  posix_spawn_file_actions_t actions_;
  std::array<int, 3> child_{-1, -1, -1};
  std::array<int, 3> parent_{-1, -1, -1};
};

// Its own process group (so a kill reaches its children too), no blocked signals and
// default dispositions, whatever this process had set up.
class CleanStart {
 public:
  CleanStart() {
    posix_spawnattr_init(&attr_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    // Zero makes the child's own process id its group id, which killGroup relies on when it
    // signals the negated id.
    posix_spawnattr_setpgroup(&attr_, 0);
    // The values set above take effect only with their matching flags.
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~CleanStart() { posix_spawnattr_destroy(&attr_); }
  CleanStart(const CleanStart&) = delete;
  CleanStart& operator=(const CleanStart&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// The one place that keeps our secrets from every child, also when a caller copied them
// into the environment it built.
std::vector<std::string> childEnvironment(const std::optional<std::vector<std::string>>& env) {
  // No list means this process's environment, while an empty list gives the child an empty one.
  if (!env) return currentEnviron();
  std::vector<std::string> out;
  for (const auto& e : *env) {
    if (!isOurSecret(e)) out.push_back(e);
  }
  return out;
}

// The pointers borrow from the given strings, which must stay alive and unchanged until the spawn
// is over. The closing null marks the end of the array for exec.
std::vector<char*> cStrings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

base::Result<std::string> executablePath(const std::string& name) {
  // A name with a slash is not searched for. The directory change happens before exec, so a
  // relative one such as ./tool is resolved from the child's working directory.
  if (name.find('/') != std::string::npos) return name;
  return lookPath(name);
}

// Tested ahead of the spawn so that the error names the directory; posix_spawn returns just a
// number, which is reported against the executable.
base::Status checkWorkingDir(const std::string& cwd) {
  struct stat st {};
  if (!cwd.empty() && ::stat(cwd.c_str(), &st) != 0) return base::fail(base::pathError("chdir", cwd, errno));
  return {};
}

}  // namespace

base::Result<Child> spawnChild(const base::Context& ctx, const SpawnRequest& req) {
  if (req.argv.empty()) return base::fail("exec: no command");
  auto path = executablePath(req.argv[0]);
  if (!path) return base::fail(path.error());
  if (auto dir = checkWorkingDir(req.cwd); !dir) return base::fail(dir.error());
  if (ctx.done()) return base::fail(ctx.err());

  Plumbing plumbing;
  // The order matters, as the child carries out the actions one after another: with output to a
  // pipe and errors to stdout, stream 1 is already the pipe when stream 2 copies it.
  const std::pair<int, ChildStream> streams[] = {{0, req.in}, {1, req.out}, {2, req.err}};
  for (auto [stream, how] : streams) {
    if (auto piped = plumbing.connect(stream, how); !piped) return base::fail(piped.error());
  }
  if (!req.cwd.empty()) plumbing.changeDir(req.cwd);
  CleanStart attributes;
  std::vector<char*> argv = cStrings(req.argv);
  // Kept in a variable of its own because envp points into its strings.
  const std::vector<std::string> env = childEnvironment(req.env);
  std::vector<char*> envp = cStrings(env);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, path->c_str(), plumbing.actions(), attributes.get(), argv.data(), envp.data());
  // The parent has to drop its copies whether or not the spawn worked: while it held a write end,
  // reading the child's output would never reach the end.
  plumbing.closeChildEnds();
  if (rc != 0) return base::fail(base::pathError("fork/exec", *path, rc));
  return Child(pid, plumbing.releaseParentEnds());
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      fds_(std::exchange(other.fds_, {-1, -1, -1})),
      reaped_(other.reaped_),
      status_(other.status_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The process held so far is killed and reaped before its id is overwritten, or nobody could
    // wait for it any more.
    closeAll();
    pid_ = std::exchange(other.pid_, -1);
    fds_ = std::exchange(other.fds_, {-1, -1, -1});
    reaped_ = other.reaped_;
    status_ = other.status_;
  }
  return *this;
}

Child::~Child() { closeAll(); }

void Child::closeAll() {
  for (int& fd : fds_) closeFd(fd);
  if (pid_ > 0 && !reaped_) {
    // Killing comes first because the wait that follows blocks until the process has ended.
    killGroup();
    reap();
  }
}

// The caller now has to close the descriptor; asking again for the same stream gives -1, and a
// stream outside 0 to 2 throws.
int Child::releaseFd(int stream) { return std::exchange(fds_.at(static_cast<size_t>(stream)), -1); }

void Child::killGroup() const {
  if (pid_ <= 0 || reaped_) return;
  // A negative id addresses the whole group; if that fails, at least the process itself is
  // signalled.
  if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
}

// True means there is nothing left to wait for, including when no process is held. While the child
// runs, waitpid returns 0 and the answer is false.
bool Child::tryReap() {
  if (reaped_ || pid_ <= 0) return true;
  pid_t w;
  do {
    w = ::waitpid(pid_, &status_, WNOHANG);
  } while (w < 0 && errno == EINTR);
  // ECHILD: someone else reaped it; it is gone either way.
  if (w == pid_ || (w < 0 && errno == ECHILD)) reaped_ = true;
  return reaped_;
}

void Child::reap() {
  if (reaped_ || pid_ <= 0) return;
  // Only an interrupted wait is repeated; any other failure also ends the loop and counts as
  // reaped.
  while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {}
  reaped_ = true;
}

}  // namespace nuvemo::sys
