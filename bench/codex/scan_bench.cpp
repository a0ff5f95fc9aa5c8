// Runs the import service's scan over a Codex sessions root the way the scan command
// does (counts included) and prints the report as JSON. The Codex scanner is given
// directly, so the benchmark does not depend on the default registry.
#include <cstdio>
#include <memory>
#include <string>

#include "codec/json.h"
#include "importer/scanners/codex.h"
#include "importer/service.h"

int main(int argc, char** argv) {
  using namespace nuvemo::importer;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <codex sessions root>\n", argv[0]);
    return 2;
  }
  ServiceDeps deps;
  deps.registry = Registry({std::make_shared<CodexScanner>()});
  deps.Roots[kCodex] = {argv[1]};
  auto report = NewService(std::move(deps))->ScanWith({kCodex}, {});
  if (!report) {
    std::fprintf(stderr, "scan failed: %s\n", report.error().text().c_str());
    return 1;
  }
  std::string out = nuvemo::codec::writeJSON(toValue(*report), {.indent = 2, .finalNewline = true});
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
