#pragma once
// Where the Hermes agent host keeps its files. Computed afresh at every call.
#include <chrono>
#include <string>

#include "base/error.h"

namespace nuvemo::core {

// Longest run of `hermes config path` before it is killed.
inline constexpr std::chrono::milliseconds kHermesProbeTimeout{3000};

// NUVCLI_HERMES_CONFIG_DIR, else HERMES_HOME, else the directory of the absolute path that
// `hermes config path` prints (NUVCLI_HERMES_CMD or hermes on PATH), else ~/.hermes.
base::Result<std::string> HermesHome();

}  // namespace nuvemo::core
