#include "cli/progress_line.h"

#include <fmt/format.h>

namespace nuvemo::cli {

ProgressLine::ProgressLine(std::ostream& out, bool terminal, std::function<uint64_t()> bytesSent)
    : out_(out), terminal_(terminal), bytesSent_(std::move(bytesSent)), start_(std::chrono::steady_clock::now()) {}

void ProgressLine::draw(int done, int total) {
  if (!terminal_) return;
  double mb = static_cast<double>(bytesSent_ ? bytesSent_() : 0) / 1e6;
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  out_ << fmt::format("\r\x1b[Kimporting: {}/{} sessions, {:.1f} MB sent, {:.1f} MB/s", done, total, mb,
                      secs > 0 ? mb / secs : 0.0)
       << std::flush;
  shown_ = true;
}

void ProgressLine::clear() {
  if (!shown_) return;
  out_ << "\r\x1b[K" << std::flush;
  shown_ = false;
}

}  // namespace nuvemo::cli
