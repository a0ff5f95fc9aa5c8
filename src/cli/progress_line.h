#pragma once
// A one-line live progress on a terminal (sessions done of total, MB sent, rate), redrawn
// in place and erased at the end. Draws nothing unless its stream is a terminal.
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>

namespace nuvemo::cli {

class ProgressLine {
 public:
  // `bytesSent` reports the request bytes sent so far.
  ProgressLine(std::ostream& out, bool terminal, std::function<uint64_t()> bytesSent);
  bool active() const { return terminal_; }
  void draw(int done, int total);
  void clear();

 private:
  std::ostream& out_;
  bool terminal_;
  bool shown_ = false;
  std::function<uint64_t()> bytesSent_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace nuvemo::cli
