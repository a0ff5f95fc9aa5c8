#pragma once
// Text renderings of `plugin list`, `plugin install` and `plugin uninstall`, and the yes/no prompt.
#include <istream>
#include <ostream>

#include "base/error.h"
#include "codec/value.h"
#include "plugin/service.h"

namespace nuvemo::plugin {

base::Status renderList(std::ostream& out, const codec::Value& data);
base::Status renderInstall(std::ostream& out, const codec::Value& data);
base::Status renderUninstall(std::ostream& out, const codec::Value& data);

// None with --no-prompt or when standard input is not a terminal; otherwise asks on
// standard error and reads one line from standard input.
PromptFn buildPrompt(bool noPrompt);
// The prompt on explicit streams: "y" or "yes" (any case, trimmed) is yes.
PromptFn streamPrompt(std::istream& in, std::ostream& err);

}  // namespace nuvemo::plugin
