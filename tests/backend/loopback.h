#pragma once
// Real loopback servers for the backend tests: a cpp-httplib server in the test process
// and the dev backend as a child process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/build_paths.h"

extern char** environ;

namespace nuvemo::testing {

// An HTTP server on 127.0.0.1 with an OS-chosen port, serving POST under /api/v1 with
// the handler given.
class LoopbackServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit LoopbackServer(Handler h) : handler_(std::move(h)) {
    svr_.set_keep_alive_max_count(1000);
    // The server waits this long on an idle kept-alive connection before it can stop.
    svr_.set_keep_alive_timeout(1);
    svr_.Post(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) { handler_(req, res); });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    // stop() before the loop runs would be lost and leave join() waiting forever.
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    svr_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

 private:
  Handler handler_;
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
};

// A TCP socket bound to 127.0.0.1 on an OS-chosen port, which goes to `port`.
inline int bindLoopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// A port nothing listens on: bound once, then closed.
inline int closedPort() {
  int port = 0;
  close(bindLoopback(port));
  return port;
}

// A proxy that records the first request line of each connection and then hangs up.
class RecordingProxy {
 public:
  RecordingProxy() {
    fd_ = bindLoopback(port_);
    listen(fd_, 8);
    thread_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string head;
        char ch = 0;
        while (read(c, &ch, 1) == 1 && ch != '\n') head += ch;
        if (!head.empty()) {
          std::lock_guard lk(mu_);
          lines_.push_back(head.substr(0, head.find('\r')));
        }
        close(c);
      }
    });
  }
  ~RecordingProxy() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// The dev backend as a child process; stopped with SIGTERM at the end of the test.
class DevBackend {
 public:
  // Any other server that prints "listening on 127.0.0.1:PORT" first.
  struct Command {
    std::vector<std::string> argv;
  };

  explicit DevBackend(std::vector<std::string> args) : DevBackend(withBackend(std::move(args))) {}
  explicit DevBackend(Command command) {
    std::vector<std::string>& argv = command.argv;
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    EXPECT_EQ(posix_spawn(&pid_, cargs[0], &fa, nullptr, cargs.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    firstLine_ = readLine(fds[0]);
    close(fds[0]);
    const std::string prefix = "listening on 127.0.0.1:";
    if (firstLine_.rfind(prefix, 0) == 0) port_ = std::stoi(firstLine_.substr(prefix.size()));
  }
  ~DevBackend() { stop(); }

  // SIGTERM and wait; returns the exit status.
  int stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
  }

  const std::string& firstLine() const { return firstLine_; }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  static Command withBackend(std::vector<std::string> args) {
    args.insert(args.begin(), NUVEMO_DEV_BACKEND);
    return Command{std::move(args)};
  }
  static std::string readLine(int fd) {
    std::string line;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  pid_t pid_ = -1;
  int status_ = -1;
  int port_ = 0;
  std::string firstLine_;
};

}  // namespace nuvemo::testing
