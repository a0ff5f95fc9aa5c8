// Times the CPU side of an import without the network: every Claude Code session under a
// projects folder read, redacted and encoded into the request bodies an upload would send.
// Usage: nuvemo-upload-path-bench <projects-folder> [rounds]
#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "importer/convid.h"
#include "importer/scanners/claude.h"
#include "importer/wire.h"

namespace {

double cpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; };
  return secs(ru.ru_utime) + secs(ru.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace nuvemo::importer;
  if (argc < 2) {
    fmt::print(stderr, "usage: {} <projects-folder> [rounds]\n", argv[0]);
    return 2;
  }
  int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  ScannerPtr scanner = NewClaudeCodeScanner();
  auto items = scanner->Scan({argv[1]});
  if (!items) {
    fmt::print(stderr, "scan: {}\n", items.error().text());
    return 1;
  }
  uint64_t transcript = 0, bodies = 0, messages = 0;
  auto wall0 = std::chrono::steady_clock::now();
  double cpu0 = cpuSeconds();
  for (int r = 0; r < rounds; ++r) {
    for (const Item& item : *items) {
      auto conv = scanner->Read(item);
      if (!conv) {
        fmt::print(stderr, "{}: {}\n", item.Path, conv.error().text());
        return 1;
      }
      transcript += static_cast<uint64_t>(item.SizeBytes);
      if (!*conv) continue;
      messages += (*conv)->Messages.size();
      auto batches = encodeBatches((*conv)->Messages, kMaxAgentBatchBytes);
      for (size_t i = 0; i < batches.size(); ++i) {
        BatchFlags flags;
        flags.sync = true;
        flags.flush = i + 1 == batches.size();
        bodies += requestBody((*conv)->ID, batches[i], flags).size();
      }
    }
  }
  double cpu = cpuSeconds() - cpu0;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  fmt::print("{} sessions x {}: {:.1f} MB of transcript, {} messages, {:.1f} MB of request bodies\n", items->size(),
             rounds, static_cast<double>(transcript) / 1e6, messages, static_cast<double>(bodies) / 1e6);
  fmt::print("{:.2f} s CPU, {:.2f} s wall, {:.0f} MB/s of transcript per CPU second\n", cpu, wall,
             static_cast<double>(transcript) / 1e6 / std::max(cpu, 1e-9));
  return 0;
}
