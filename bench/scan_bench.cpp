// Runs the import service's scan over the Claude Code root the way the scan command
// does (counts included) and prints the report as JSON. Used by run.sh while the scan
// command itself is not part of the executable.
#include <cstdio>
#include <string>

#include "codec/json.h"
#include "importer/service.h"

int main(int argc, char** argv) {
  using namespace nuvemo::importer;
  ServiceDeps deps;
  deps.registry = DefaultRegistry();
  if (argc > 1) deps.Roots[kClaudeCode] = {argv[1]};
  auto report = NewService(std::move(deps))->ScanWith({kClaudeCode}, {});
  if (!report) {
    std::fprintf(stderr, "scan failed: %s\n", report.error().text().c_str());
    return 1;
  }
  if (argc > 2 && std::string(argv[2]) == "--summary") {
    std::printf("%zu sessions listed, %zu unsupported\n", report->Items.size(), report->SkippedUnsupported.size());
    return 0;
  }
  std::string out = nuvemo::codec::writeJSON(toValue(*report), {.indent = 2, .finalNewline = true});
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
