// Stores <count> credentials named <prefix><i> through the file provider, for the
// cross-process test.
#include <cstdio>
#include <string>

#include "base/context.h"
#include "credential/file_provider.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: credential_writer <path> <prefix> <count>\n");
    return 2;
  }
  auto provider = nuvemo::credential::NewFile(argv[1]);
  auto ctx = nuvemo::base::Context::background();
  int count = std::stoi(argv[3]);
  for (int i = 0; i < count; ++i) {
    std::string name = argv[2] + std::to_string(i);
    if (auto st = provider->Set(ctx, {"nuvcli", name}, "v-" + name); !st) {
      std::fprintf(stderr, "%s\n", st.error().text().c_str());
      return 1;
    }
  }
  return 0;
}
