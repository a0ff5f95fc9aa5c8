#pragma once
// A cpp-httplib server on 127.0.0.1 with an OS-chosen port, recording every request.
#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nuvemo::importer::loopback {

struct Seen {
  std::string path;
  std::string authorization;
  std::string contentType;
  std::string body;
  std::string remotePort;  // the client's port: equal ports mean a reused connection
};

class RecordingServer {
 public:
  using Handler = std::function<void(size_t index, const httplib::Request&, httplib::Response&)>;

  // `threads`: how many requests it answers at once (0: the library's default).
  explicit RecordingServer(Handler h, size_t threads = 0) : handler_(std::move(h)) {
    if (threads > 0) svr_.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // Clients keep their connections for the next request; stopping waits this long for
    // an idle one.
    svr_.set_keep_alive_timeout(1);
    svr_.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      size_t index;
      {
        std::lock_guard lk(mu_);
        index = seen_.size();
        seen_.push_back({req.path, req.get_header_value("Authorization"), req.get_header_value("Content-Type"),
                         req.body, std::to_string(req.remote_port)});
      }
      handler_(index, req, res);
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::yield();
  }
  ~RecordingServer() {
    svr_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Seen> seen() {
    std::lock_guard lk(mu_);
    return seen_;
  }

 private:
  Handler handler_;
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

}  // namespace nuvemo::importer::loopback
