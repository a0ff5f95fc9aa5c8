#pragma once
// Streams a file line by line with one buffer that grows to the longest line, never the
// whole file. The bytes after each returned line stay readable for `kLinePadding` bytes,
// which a vectorised JSON parser needs.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace nuvemo::importer {

inline constexpr size_t kLineBufferStart = 1 << 20;
inline constexpr size_t kMaxLineBytes = 64 << 20;
inline constexpr size_t kLinePadding = 64;

inline const base::ErrorTag kLineTooLong{"line too long"};

class LineReader {
 public:
  LineReader(int fd, std::string path, size_t maxLine = kMaxLineBytes);
  // Reads only the lines that start in [begin, end) of a regular file, each to its end:
  // split a file at any offsets and every line is read by exactly one of the parts.
  LineReader(int fd, std::string path, int64_t begin, int64_t end);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  // The next line without its line feed; no value at the end of the file. A line that
  // does not fit in `maxLine` bytes fails with kLineTooLong.
  base::Result<std::optional<std::string_view>> next();

 private:
  base::Status fill();
  char* data() { return buf_.get(); }
  int fd_;
  std::string path_;
  size_t max_;
  // Borrowed from the thread's cache and handed back on destruction, so a scan of many
  // files neither re-allocates nor clears a buffer per file.
  std::unique_ptr<char[]> buf_;
  size_t size_ = 0;  // allocated bytes, padding included
  size_t start_ = 0, end_ = 0, scanned_ = 0;
  bool eof_ = false;
  // Part reads: the file offset of the next read and of the buffer's first byte, where
  // lines stop being ours, and whether the line under way belongs to the part before.
  bool ranged_ = false;
  int64_t readAt_ = 0, bufAt_ = 0, limit_ = 0;
  bool skipFirst_ = false;
};

}  // namespace nuvemo::importer
