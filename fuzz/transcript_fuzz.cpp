// One transcript source's reader on arbitrary file contents, in both read modes; a counting
// read and a full read must agree on the number of messages.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "importer/scanner.h"

namespace {

// A private folder for the one session file, removed at exit.
const std::string& sessionPath() {
  static const std::string path = [] {
    std::string tmpl = "/tmp/nuvemo-fuzz-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    static std::string dir = tmpl;
    std::atexit([] {
      ::unlink((dir + "/" FUZZ_FILE_NAME).c_str());
      ::rmdir(dir.c_str());
    });
    return dir + "/" FUZZ_FILE_NAME;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const nuvemo::importer::ScannerPtr scanner = nuvemo::importer::DefaultRegistry().ScannerFor(FUZZ_PLATFORM);
  if (!scanner) std::abort();
  const std::string& path = sessionPath();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
  nuvemo::importer::Item item;
  item.Platform = FUZZ_PLATFORM;
  item.Path = path;
  auto counted = scanner->Read(item, nuvemo::importer::ReadMode::Count);
  auto full = scanner->Read(item, nuvemo::importer::ReadMode::Full);
  if (counted.has_value() != full.has_value()) std::abort();
  if (counted && *counted && *full && (*counted)->Messages.size() != (*full)->Messages.size()) std::abort();
  return 0;
}
