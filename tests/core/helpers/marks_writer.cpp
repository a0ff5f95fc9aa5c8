// Records install marks for <count> platforms named <prefix><i>, for the cross-process test.
#include <chrono>
#include <cstdio>
#include <string>

#include "core/install_marks.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: marks_writer <dataDir> <scope> <prefix> <count>\n");
    return 2;
  }
  int count = std::stoi(argv[4]);
  for (int i = 0; i < count; ++i) {
    auto st = nuvemo::core::RecordInstallMark(argv[1], argv[2], argv[3] + std::to_string(i),
                                              std::chrono::system_clock::now());
    if (!st) {
      std::fprintf(stderr, "%s\n", st.error().text().c_str());
      return 1;
    }
  }
  return 0;
}
