#include "importer/scanners/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace nuvemo::importer {

namespace {

// Buffers above this size go back to the allocator instead of the thread's cache, so
// one long line does not keep its memory for the rest of the scan.
constexpr size_t kCacheLimit = 8 << 20;

// Reads stop at this size, so the bytes the kernel copies in are still in the processor's
// cache when they are parsed; one read per buffer size made every byte come from memory
// twice.
constexpr size_t kReadChunk = 64 << 10;

struct CachedBuffer {
  std::unique_ptr<char[]> data;
  size_t size = 0;
};

CachedBuffer& threadCache() {
  thread_local CachedBuffer cache;
  return cache;
}

}  // namespace

LineReader::LineReader(int fd, std::string path, size_t maxLine) : fd_(fd), path_(std::move(path)), max_(maxLine) {
  size_t want = std::min(kLineBufferStart, max_) + kLinePadding;
  CachedBuffer& cache = threadCache();
  if (cache.data && cache.size >= want) {
    buf_ = std::move(cache.data);
    size_ = cache.size;
    cache.size = 0;
  } else {
    buf_.reset(new char[want]);
    size_ = want;
  }
  // The parser may read the padding; keep it defined.
  std::memset(buf_.get() + size_ - kLinePadding, 0, kLinePadding);
}

LineReader::LineReader(int fd, std::string path, int64_t begin, int64_t end) : LineReader(fd, std::move(path)) {
  ranged_ = true;
  limit_ = end;
  // The byte before `begin` tells whether a line starts at `begin`: read from there and
  // drop everything up to its line's end.
  skipFirst_ = begin > 0;
  readAt_ = bufAt_ = skipFirst_ ? begin - 1 : 0;
}

LineReader::~LineReader() {
  CachedBuffer& cache = threadCache();
  if (size_ <= kCacheLimit && size_ > cache.size) {
    cache.data = std::move(buf_);
    cache.size = size_;
  }
}

base::Status LineReader::fill() {
  size_t cap = size_ - kLinePadding;
  if (start_ > 0) {
    std::memmove(data(), data() + start_, end_ - start_);
    end_ -= start_;
    scanned_ -= start_;
    bufAt_ += static_cast<int64_t>(start_);
    start_ = 0;
  }
  if (end_ == cap && skipFirst_) {
    // The tail of the part before's line is not ours, however long it is.
    bufAt_ += static_cast<int64_t>(end_);
    end_ = scanned_ = 0;
  } else if (end_ == cap) {
    if (cap >= max_) {
      return base::fail(
          base::Error::withCause("read " + path_ + ": line longer than " + std::to_string(max_ >> 20) + " MiB",
                                 base::Error::fromTag(kLineTooLong)));
    }
    size_t grown = std::min(cap * 2, max_) + kLinePadding;
    std::unique_ptr<char[]> bigger(new char[grown]);
    std::memcpy(bigger.get(), data(), end_);
    std::memset(bigger.get() + grown - kLinePadding, 0, kLinePadding);
    buf_ = std::move(bigger);
    size_ = grown;
    cap = size_ - kLinePadding;
  }
  for (;;) {
    size_t want = std::min(cap - end_, kReadChunk);
    ssize_t n = ranged_ ? ::pread(fd_, data() + end_, want, readAt_) : ::read(fd_, data() + end_, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail(base::pathError("read", path_, errno));
    if (n == 0) eof_ = true;
    readAt_ += n;
    end_ += static_cast<size_t>(n);
    return {};
  }
}

base::Result<std::optional<std::string_view>> LineReader::next() {
  for (;;) {
    if (ranged_ && !skipFirst_ && bufAt_ + static_cast<int64_t>(start_) >= limit_) {
      return std::optional<std::string_view>();
    }
    if (scanned_ < end_) {
      const void* nl = std::memchr(data() + scanned_, '\n', end_ - scanned_);
      if (nl != nullptr) {
        size_t at = static_cast<const char*>(nl) - data();
        std::string_view line(data() + start_, at - start_);
        start_ = scanned_ = at + 1;
        if (std::exchange(skipFirst_, false)) continue;
        return line;
      }
      scanned_ = end_;
    }
    if (eof_) {
      if (start_ == end_) return std::optional<std::string_view>();
      std::string_view line(data() + start_, end_ - start_);
      start_ = scanned_ = end_;
      if (std::exchange(skipFirst_, false)) continue;
      return line;
    }
    if (auto st = fill(); !st) return std::unexpected(st.error());
  }
}

}  // namespace nuvemo::importer
