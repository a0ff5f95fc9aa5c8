#include "importer/scanners/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nuvemo::importer {

LineReader::LineReader(int fd, std::string path, size_t maxLine)
    : fd_(fd), path_(std::move(path)), max_(maxLine) {
  buf_.resize(std::min(kLineBufferStart, max_) + kLinePadding);
}

base::Status LineReader::fill() {
  size_t cap = buf_.size() - kLinePadding;
  if (start_ > 0) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    scanned_ -= start_;
    start_ = 0;
  }
  if (end_ == cap) {
    if (cap >= max_) {
      return base::fail(base::Error::withCause(
          "read " + path_ + ": line longer than " + std::to_string(max_ >> 20) + " MiB", base::Error::fromTag(kLineTooLong)));
    }
    buf_.resize(std::min(cap * 2, max_) + kLinePadding);
    cap = buf_.size() - kLinePadding;
  }
  for (;;) {
    ssize_t n = ::read(fd_, buf_.data() + end_, cap - end_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail(base::pathError("read", path_, errno));
    if (n == 0) eof_ = true;
    end_ += static_cast<size_t>(n);
    return {};
  }
}

base::Result<std::optional<std::string_view>> LineReader::next() {
  for (;;) {
    if (scanned_ < end_) {
      const void* nl = std::memchr(buf_.data() + scanned_, '\n', end_ - scanned_);
      if (nl != nullptr) {
        size_t at = static_cast<const char*>(nl) - buf_.data();
        std::string_view line(buf_.data() + start_, at - start_);
        start_ = scanned_ = at + 1;
        return line;
      }
      scanned_ = end_;
    }
    if (eof_) {
      if (start_ == end_) return std::optional<std::string_view>();
      std::string_view line(buf_.data() + start_, end_ - start_);
      start_ = scanned_ = end_;
      return line;
    }
    if (auto st = fill(); !st) return std::unexpected(st.error());
  }
}

}  // namespace nuvemo::importer
