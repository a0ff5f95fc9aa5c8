#include "cli/progress_line.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/strings.h"

namespace nuvemo::cli {

namespace {

using Clock = std::chrono::steady_clock;

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

}  // namespace

TerminalKind terminalKind(bool isTerminal) {
  if (!isTerminal) return TerminalKind::None;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return TerminalKind::Dumb;
  return envSet("NO_COLOR") ? TerminalKind::Plain : TerminalKind::Colour;
}

std::string humanBytes(uint64_t bytes) {
  if (bytes >= 1000 * 1000) return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1e6);
  if (bytes >= 1000) return fmt::format("{} KB", bytes / 1000);
  return fmt::format("{} B", bytes);
}

std::string humanDuration(Clock::duration d) {
  double secs = std::chrono::duration<double>(d).count();
  if (secs < 0) secs = 0;
  if (secs < 60) return fmt::format("{:.1f}s", secs);
  auto whole = static_cast<uint64_t>(secs + 0.5);
  if (whole < 3600) return fmt::format("{}m{:02}s", whole / 60, whole % 60);
  return fmt::format("{}h{:02}m", whole / 3600, whole % 3600 / 60);
}

ProgressLine::ProgressLine(std::ostream& out, TerminalKind kind, std::function<uint64_t()> bytesSent)
    : out_(out), kind_(kind), bytesSent_(std::move(bytesSent)), start_(Clock::now()) {}

std::string ProgressLine::text(int done, int total, uint64_t doneBytes, uint64_t totalBytes) const {
  uint64_t sent = bytesSent_ ? bytesSent_() : 0;
  auto elapsed = Clock::now() - start_;
  double secs = std::chrono::duration<double>(elapsed).count();
  std::string line = fmt::format("{}/{} sessions, {} sent", done, total, humanBytes(sent));
  if (secs >= 0.5 && sent > 0)
    line += ", " + humanBytes(static_cast<uint64_t>(static_cast<double>(sent) / secs)) + "/s";
  // The share of the sessions' bytes already done says how much of the time is behind us.
  if (done > 0 && done < total && doneBytes > 0 && totalBytes > doneBytes) {
    double left = secs * static_cast<double>(totalBytes - doneBytes) / static_cast<double>(doneBytes);
    line += ", about " +
            humanDuration(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(left))) + " left";
  }
  return line;
}

void ProgressLine::draw(int done, int total, uint64_t doneBytes, uint64_t totalBytes) {
  if (!active()) return;
  std::string body = text(done, total, doneBytes, totalBytes);
  size_t width = base::runeCount("importing: " + body);
  switch (kind_) {
    case TerminalKind::Colour: out_ << "\r\x1b[K\x1b[1mimporting:\x1b[0m " << body; break;
    case TerminalKind::Plain: out_ << "\r\x1b[Kimporting: " << body; break;
    default:
      // No erase sequence: blank out what a longer earlier line left behind.
      out_ << "\rimporting: " << body << std::string(shownWidth_ > width ? shownWidth_ - width : 0, ' ');
      break;
  }
  out_ << std::flush;
  shownWidth_ = kind_ == TerminalKind::Dumb ? std::max(width, shownWidth_) : width;
}

void ProgressLine::clear() {
  if (shownWidth_ == 0) return;
  if (kind_ == TerminalKind::Dumb) {
    out_ << '\r' << std::string(shownWidth_, ' ') << '\r';
  } else {
    out_ << "\r\x1b[K";
  }
  out_ << std::flush;
  shownWidth_ = 0;
}

}  // namespace nuvemo::cli
