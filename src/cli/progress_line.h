#pragma once
// A one-line live progress on a terminal (sessions done of total, data sent, rate, time
// left), redrawn in place and erased at the end. Draws nothing unless its stream is a
// terminal; on a dumb terminal (TERM=dumb) it uses no escape sequences, and it uses no
// colour there or when NO_COLOR is set.
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace nuvemo::cli {

enum class TerminalKind { None, Dumb, Plain, Colour };

// What the stream's terminal can show, from whether it is one and from TERM and NO_COLOR.
TerminalKind terminalKind(bool isTerminal);

// "0.4 MB", "12 KB", "803 B"
std::string humanBytes(uint64_t bytes);
// "4.1s", "1m05s", "2h03m"
std::string humanDuration(std::chrono::steady_clock::duration d);

class ProgressLine {
 public:
  // `bytesSent` reports the request bytes sent so far.
  ProgressLine(std::ostream& out, TerminalKind kind, std::function<uint64_t()> bytesSent);
  bool active() const { return kind_ != TerminalKind::None; }
  // `doneBytes` and `totalBytes` are the session file sizes behind the estimate of the time left.
  void draw(int done, int total, uint64_t doneBytes, uint64_t totalBytes);
  void clear();

 private:
  std::string text(int done, int total, uint64_t doneBytes, uint64_t totalBytes) const;

  std::ostream& out_;
  TerminalKind kind_;
  size_t shownWidth_ = 0;  // characters on screen, 0 when nothing is shown
  std::function<uint64_t()> bytesSent_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace nuvemo::cli
