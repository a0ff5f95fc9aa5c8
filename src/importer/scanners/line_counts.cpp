#include "importer/scanners/line_counts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>
#include <vector>

#include "base/strings.h"
#include "importer/scanners/line_reader.h"
#include "importer/text.h"
#include "sys/files.h"

namespace nuvemo::importer {

namespace {

struct Part {
  int64_t begin = 0, end = 0;
  SessionCounts counts;
  std::optional<base::Error> error;
};

void countPart(int fd, const std::string& path, bool tagged, int64_t baseMs, Part& part,
               const RecordCounterFactory& make) {
  MessageSink sink(part.counts);
  std::unique_ptr<RecordCounter> counter = make(sink);
  LineReader lines(fd, path, part.begin, part.end);
  int rec = 0;
  for (;;) {
    auto next = lines.next();
    if (!next) {
      part.error = next.error();
      return;
    }
    if (!*next) break;
    std::string_view text = trimSpaceCC(**next);
    if (text.empty()) continue;
    ++rec;
    counter->line(text, rec, tagged ? kUntimed + rec : baseMs + rec);
  }
  counter->finish();
  part.counts.records = rec;
}

}  // namespace

base::Result<SessionCounts> countLineRecords(const std::string& path, unsigned parts,
                                             const RecordCounterFactory& make) {
  // A named pipe that ends in .jsonl cannot stall the scan.
  auto file = sys::openRegularFile(path);
  if (!file) return base::fail(file.error());
  const int fd = file->fd();
  int64_t baseMs = file->info().mtimeNs / 1'000'000;
  // Part-relative dates are placed on the file's clock at the merge, which needs a clock
  // that starts after 1970; a file dated before is counted whole with real dates.
  bool tagged = baseMs >= 0;
  int64_t size = static_cast<int64_t>(file->info().size);
  if (!tagged || parts < 1 || size < static_cast<int64_t>(parts)) parts = 1;

  std::vector<Part> split(parts);
  for (unsigned i = 0; i < parts; ++i) {
    split[i].begin = size * i / parts;
    split[i].end = i + 1 == parts ? INT64_MAX : size * (i + 1) / parts;
  }
  std::vector<std::thread> helpers;
  helpers.reserve(parts - 1);
  for (unsigned i = 1; i < parts; ++i) {
    helpers.emplace_back([&, i] { countPart(fd, path, tagged, baseMs, split[i], make); });
  }
  countPart(fd, path, tagged, baseMs, split[0], make);
  for (auto& t : helpers) t.join();

  SessionCounts total;
  for (const Part& p : split) {
    if (p.error) return std::unexpected(*p.error);
    total.append(p.counts, baseMs);
  }
  return total;
}

}  // namespace nuvemo::importer
