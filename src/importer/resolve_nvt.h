#pragma once
// The per-agent token of the cloud agent registered for a host. The agent-token code
// installs the real resolver at startup; until then resolution fails plainly.
#include <functional>
#include <string>

#include "base/error.h"
#include "importer/model.h"

namespace nuvemo::importer {

using NvtResolver = std::function<base::Result<std::string>(const PlatformID&)>;

base::Result<std::string> ResolveNvt(const PlatformID& platform);
// Installs the resolver ResolveNvt forwards to; an empty function removes it.
void setTokenResolver(NvtResolver fn);

}  // namespace nuvemo::importer
