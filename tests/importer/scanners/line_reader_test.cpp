/*
 * Checks that LineReader gives the same lines whether a file is read whole or as two byte ranges
 * that meet at some offset. `readLines` opens the file and drains one reader, and the test joins
 * the lines of both ranges and compares them with the unranged read.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "importer/scanners/line_reader.h"
#include "support/test_env.h"

namespace nuvemo::importer {
namespace {

namespace fs = std::filesystem;

// `begin` and `end` count only when `ranged` is set. The reader lives in an inner scope so that it
// is gone before its descriptor is closed. An error from next() fails the test and ends the loop,
// as an empty result does at the end of the range.
std::vector<std::string> readLines(const fs::path& p, int64_t begin, int64_t end, bool ranged) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  std::vector<std::string> out;
  {
    auto reader = ranged ? LineReader(fd, p.string(), begin, end) : LineReader(fd, p.string());
    for (;;) {
      auto next = reader.next();
      EXPECT_TRUE(next) << (next ? "" : next.error().text());
      if (!next || !*next) break;
      out.emplace_back(**next);
    }
  }
  ::close(fd);
  return out;
}

// Split a file at any offset and every line is read by exactly one part, in order.
TEST(LineReaderTest, PartsSplitAtAnyOffsetReadEveryLineOnce) {
  testing::TempDir dir;
  std::string longLine(3 << 20, 'y');  // past the buffer's first size
  struct Case {
    std::string name, body;
    int64_t step;  // offsets tried: every `step`-th, plus those around the long line's ends
  } cases[] = {
      {"short", "a\n\nbc\r\n\n\ndef\nlast-without-newline", 1},
      {"newline-first", "\nx\ny\n", 1},
      {"only-newlines", "\n\n\n", 1},
      {"long", "head\n" + longLine + "\nmiddle\n" + longLine + "\ntail\n", 1 << 18},
  };
  for (const auto& c : cases) {
    fs::path p = dir / c.name;
    testing::writeFile(p, c.body);
    std::vector<std::string> whole = readLines(p, 0, 0, false);
    auto size = static_cast<int64_t>(c.body.size());
    std::vector<int64_t> cuts;
    for (int64_t k = 0; k <= size; k += c.step) cuts.push_back(k);
    // In the long body, 4 is the newline after "head" and 5 the long line's first byte; size - 6
    // is the newline that ends the second long line. Short bodies drop offsets outside the file,
    // and a repeated cut does no harm.
    for (int64_t k : {int64_t{4}, int64_t{5}, int64_t{6}, size - 6, size - 5, size - 1, size}) {
      if (k >= 0 && k <= size) cuts.push_back(k);
    }
    for (int64_t k : cuts) {
      std::vector<std::string> joined = readLines(p, 0, k, true);
      for (auto& line : readLines(p, k, INT64_MAX, true)) joined.push_back(std::move(line));
      EXPECT_EQ(joined, whole) << c.name << " cut at " << k;
    }
  }
}

}  // namespace
}  // namespace nuvemo::importer
