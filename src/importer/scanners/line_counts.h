#pragma once
// Counts a JSON Lines session a record at a time. For sources whose records count
// independently of each other, a large file is split at line boundaries into parts that
// are counted at once, one thread each, and merged in file order.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "importer/counts.h"

namespace nuvemo::importer {

class RecordCounter {
 public:
  virtual ~RecordCounter() = default;
  // One white-space-trimmed non-empty line, numbered from 1 within its part, and the
  // time a record without one of its own takes.
  virtual void line(std::string_view text, int rec, int64_t fallbackMs) = 0;
  // After the last line of the part.
  virtual void finish() {}
};

// Makes the counter of one part, feeding `sink`.
using RecordCounterFactory = std::function<std::unique_ptr<RecordCounter>(MessageSink& sink)>;

// Fails when the file is not a regular file or cannot be read, or a line exceeds 64 MiB.
// With `parts` above one, every part is counted by its own counter on its own thread.
base::Result<SessionCounts> countLineRecords(const std::string& path, unsigned parts, const RecordCounterFactory& make);

}  // namespace nuvemo::importer
