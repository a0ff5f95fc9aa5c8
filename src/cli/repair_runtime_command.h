#pragma once
// The hidden `plugin repair-runtime` leaf: points existing integrations at the private
// runtime. It builds only a writer: no configuration, credentials or backend.
#include <memory>
#include <ostream>

#include "base/error.h"
#include "cli/command.h"
#include "codec/value.h"

namespace nuvemo::cli {

std::unique_ptr<Command> NewRepairRuntimeCommand();

// The handler with its output streams given (the command passes stdout and stderr).
base::Status runRepairRuntime(Invocation& inv, std::ostream& out, std::ostream& err);

// One line per item: "<platform>: repaired|skipped[ (<message>)]".
base::Status renderRuntimeRepair(std::ostream& out, const codec::Value& data);

}  // namespace nuvemo::cli
