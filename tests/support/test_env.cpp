/*
 * Gives tests temporary folders, environment changes that undo themselves, file helpers and child
 * processes with captured output. runHelper builds an environment with sandboxEnv, lays the extra
 * variables over it and passes the built executable to runProcess. That function forks, feeds
 * standard input, then polls both output streams while it watches for the signal condition, the
 * child's exit and the deadline. The exit code is worked out only after the child has been reaped.
 */
#include "support/test_env.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace nuvemo::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp needs the six X characters at the end and overwrites them in this buffer, so the
  // string holds the real path afterwards.
  std::string tmpl = (fs::temp_directory_path() / "nuvemo-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; open them up so removal succeeds.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Runs before the iterator steps into the folder, so the new mode already applies to the
    // descent. Symlinks are passed over because chmod would change their target, perhaps outside
    // this tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path_.c_str(), 0700);
  fs::remove_all(path_, ec);
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
  // Only the first change of a name is recorded: after setting it to "1" and then "2", the
  // destructor still restores the value from before both.
  if (!saved_.contains(name)) {
    const char* old = ::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const fs::path& p, const std::string& content, int mode) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  {
    // The inner scope flushes and closes the file before its mode changes. The mode is set by
    // chmod, so the umask does not reduce it.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
  }
  ::chmod(p.c_str(), static_cast<mode_t>(mode));
}

// Follows symlinks and returns -1 when the path cannot be examined.
int fileMode(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

namespace {

// Does one read, so call it when poll reports the descriptor ready. EINTR and EAGAIN leave the
// stream open; end of file or another error closes it.
void drainInto(int fd, std::string& sink, bool& open) {
  char buf[65536];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    sink.append(buf, static_cast<size_t>(n));
  } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
    open = false;
  }
}

// Whether the process's main thread blocks `sig` (its "SigBlk" mask in /proc).
bool blocksSignal(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigBlk:", 0) != 0) continue;
    // The hexadecimal mask follows the 7 characters of "SigBlk:", and signal n is bit n-1: SIGTERM
    // (15) is bit 14, mask 4000.
    unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
    return ((mask >> (sig - 1)) & 1ULL) != 0;
  }
  return false;
}

}  // namespace

RunResult runProcess(const std::vector<std::string>& argv, const RunOptions& opts) {
  int outPipe[2], errPipe[2], inPipe[2];
  if (::pipe(errPipe) != 0 || ::pipe(inPipe) != 0) throw std::runtime_error("pipe failed");
  int master = -1;
  if (opts.stdoutIsTTY) {
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    outPipe[0] = master;
    outPipe[1] = slave;
  } else if (::pipe(outPipe) != 0) {
    throw std::runtime_error("pipe failed");
  }

  std::vector<std::string> envStrings;
  for (const auto& [k, v] : opts.env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // Pointers are taken once envStrings is complete, since growing it could move the strings they
  // point into.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argvp;
  for (auto& s : args) argvp.push_back(s.data());
  argvp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    if (opts.stdoutIsTTY) {
      ::setsid();
      ::ioctl(outPipe[1], TIOCSCTTY, 0);
      ::dup2(outPipe[1], 0);
    } else {
      ::dup2(inPipe[0], 0);
    }
    ::dup2(outPipe[1], 1);
    ::dup2(opts.stdoutIsTTY && opts.stderrIsTTY ? outPipe[1] : errPipe[1], 2);
    // Drops the child's copies of the pipe ends; a kept write end of its own input would prevent
    // end of file there.
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    // Exit code 126 means the folder could not be entered, 127 that execve failed. execve does not
    // search PATH, so argv[0] must be a path.
    if (!opts.cwd.empty() && ::chdir(opts.cwd.c_str()) != 0) ::_exit(126);
    ::execve(argvp[0], argvp.data(), envp.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ::close(inPipe[0]);
  if (opts.stdoutIsTTY) {
    if (!opts.stdinData.empty()) {
      ssize_t w = ::write(master, opts.stdinData.data(), opts.stdinData.size());
      (void)w;
    }
  } else if (!opts.stdinData.empty()) {
    ssize_t w = ::write(inPipe[1], opts.stdinData.data(), opts.stdinData.size());
    (void)w;
  }
  ::close(inPipe[1]);

  RunResult res;
  bool outOpen = true, errOpen = true;
  auto started = std::chrono::steady_clock::now();
  auto deadline = started + std::chrono::seconds(opts.timeoutSeconds);
  bool signalled = opts.signal == 0;
  int status = 0;
  bool exited = false;
  // Lasts until both streams end, so a descendant that keeps a pipe open prolongs it after the
  // child's exit, up to the deadline.
  while (outOpen || errOpen) {
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    if (!outOpen) fds[0].fd = -1;
    if (!errOpen) fds[1].fd = -1;
    // The 100 ms limit lets the checks below run even while the child is silent.
    int r = ::poll(fds, 2, 100);
    if (r > 0) {
      if (outOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) drainInto(outPipe[0], res.out, outOpen);
      if (errOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) drainInto(errPipe[0], res.err, errOpen);
    }
    bool due = opts.signal != 0 &&
               (opts.signalAfter.empty()
                    ? std::chrono::steady_clock::now() >= started + std::chrono::milliseconds(opts.signalAfterMs) &&
                          blocksSignal(pid, opts.signal)
                    : res.out.find(opts.signalAfter) != std::string::npos);
    // Once the child is reaped its pid may be reused, so no signal is sent after that.
    if (!signalled && !exited && due) {
      ::kill(pid, opts.signal);
      signalled = true;
    }
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      // A pty master reports EIO instead of EOF once the child is gone; drain what is left.
      if (opts.stdoutIsTTY) {
        while (outOpen) {
          pollfd p{outPipe[0], POLLIN, 0};
          if (::poll(&p, 1, 50) <= 0) break;
          drainInto(outPipe[0], res.out, outOpen);
        }
        outOpen = false;
      }
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
  }
  // Reached without a reaped child after the deadline kill, or when the child closed its streams
  // before ending.
  if (!exited) ::waitpid(pid, &status, 0);
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  if (WIFEXITED(status)) {
    res.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A child killed at the deadline gives 128 + 9 = 137.
    res.exitCode = 128 + WTERMSIG(status);
  }
  if (opts.stdoutIsTTY) {
    // The terminal turns \n into \r\n; compare texts as written.
    std::string cleaned;
    for (size_t i = 0; i < res.out.size(); ++i) {
      if (res.out[i] == '\r' && i + 1 < res.out.size() && res.out[i + 1] == '\n') continue;
      cleaned += res.out[i];
    }
    res.out = cleaned;
  }
  return res;
}

std::map<std::string, std::string> sandboxEnv(const std::string& home) {
  const char* path = ::getenv("PATH");
  return {
      {"HOME", home},
      {"PATH", path ? path : "/usr/bin:/bin"},
      {"LANG", "C.UTF-8"},
      {"XDG_CONFIG_HOME", home + "/.config"},
      {"XDG_DATA_HOME", home + "/.local/share"},
      {"XDG_CACHE_HOME", home + "/.cache"},
      {"TMPDIR", home + "/tmp"},
  };
}

RunResult runHelper(const std::vector<std::string>& args, const std::string& home,
                    std::map<std::string, std::string> extraEnv, bool tty) {
  RunOptions opts;
  opts.env = sandboxEnv(home);
  // sandboxEnv only names this folder as TMPDIR; it is created here.
  fs::create_directories(home + "/tmp");
  for (auto& [k, v] : extraEnv) opts.env[k] = v;
  opts.stdoutIsTTY = tty;
  std::vector<std::string> argv{NUVEMO_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv, opts);
}

}  // namespace nuvemo::testing
