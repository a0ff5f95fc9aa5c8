// Writes the manual page or the bash completion script of nuvemo-desktop-helper, read off
// its command tree, for the package: `nuvemo-docgen man|bash-completion`.
#include <cstring>
#include <iostream>

#include "cli/man_page.h"
#include "cli/root.h"
#include "frame/build_info.h"

int main(int argc, char** argv) {
  using namespace nuvemo;
  if (argc != 2 || (std::strcmp(argv[1], "man") != 0 && std::strcmp(argv[1], "bash-completion") != 0)) {
    std::cerr << "usage: nuvemo-docgen man|bash-completion\n";
    return 2;
  }
  auto root = cli::NewDesktopHelperRoot();
  if (std::strcmp(argv[1], "man") == 0) {
    std::cout << cli::manPage(*root, frame::compiledBuildInfo().Version);
  } else {
    std::cout << cli::bashCompletion(*root);
  }
  return std::cout.good() ? 0 : 1;
}
