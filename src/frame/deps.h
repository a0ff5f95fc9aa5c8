#pragma once
// What every command handler works with, built fresh per command.
#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "core/config.h"
#include "frame/build_info.h"
#include "log/logger.h"
#include "output/writer.h"

namespace nuvemo::credential {
class Provider;
}
namespace nuvemo::backend {
class Client;
}

namespace nuvemo::frame {

struct Deps {
  std::shared_ptr<core::Config> Config;
  std::shared_ptr<backend::Client> Client;
  std::shared_ptr<credential::Provider> CredPrv;
  std::shared_ptr<log::Logger> Logger;
  std::shared_ptr<output::Writer> Out;
  BuildInfo Build;
};

struct DepsResult {
  Deps deps;
  base::Error err;  // a CLIError when set; deps.Out is always usable
};

// Builds the bundle for the command being run. On success `commandCtx` carries the
// per-command timeout, with the context from before it as its base; the timeout ends
// with the context it was derived from.
DepsResult BuildDeps(base::Context& commandCtx);

}  // namespace nuvemo::frame
