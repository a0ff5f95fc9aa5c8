#include "core/config.h"
#include "credential/env_provider.h"
#include "credential/file_provider.h"

namespace nuvemo::credential {

base::Result<std::shared_ptr<Provider>> NewDefault(const core::Config* cfg) {
  // Chosen once per command and never combined: with the variable set the file is not read.
  if (EnvIsSet()) return std::shared_ptr<Provider>(std::make_shared<EnvProvider>());
  if (cfg == nullptr || !cfg->paths) return base::fail("file credential backend requires resolved paths");
  return std::shared_ptr<Provider>(NewFileFromPaths(*cfg->paths));
}

}  // namespace nuvemo::credential
