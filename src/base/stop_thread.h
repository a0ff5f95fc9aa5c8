#pragma once
// A thread that is asked to stop and joined when it goes out of scope: the part of
// std::jthread and std::stop_token this program uses (macOS's libc++ lacks <stop_token>).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace nuvemo::base {

// A stop request that also wakes a thread sleeping in sleepFor.
class StopFlag {
 public:
  void request() {
    {
      std::lock_guard lk(mu_);
      stop_.store(true);
    }
    cv_.notify_all();
  }
  bool requested() const { return stop_.load(); }
  // Sleeps for `d` unless a stop is requested first; true when one was.
  bool sleepFor(std::chrono::steady_clock::duration d) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, d, [this] { return stop_.load(); });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> stop_{false};
};

class StopThread {
 public:
  StopThread() = default;
  // Runs body(StopFlag&), or body() when it takes no argument.
  template <class F>
  explicit StopThread(F body) : flag_(std::make_unique<StopFlag>()) {
    thread_ = std::thread([body = std::move(body), flag = flag_.get()]() mutable {
      if constexpr (std::is_invocable_v<F&, StopFlag&>) {
        body(*flag);
      } else {
        body();
      }
    });
  }
  ~StopThread() { stop(); }
  StopThread(StopThread&&) noexcept = default;
  StopThread& operator=(StopThread&& other) noexcept {
    stop();
    flag_ = std::move(other.flag_);
    thread_ = std::move(other.thread_);
    return *this;
  }

  bool joinable() const { return thread_.joinable(); }
  void requestStop() {
    if (flag_) flag_->request();
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // Requests the stop and waits for the thread to end.
  void stop() {
    requestStop();
    join();
  }

 private:
  std::unique_ptr<StopFlag> flag_;
  std::thread thread_;
};

}  // namespace nuvemo::base
