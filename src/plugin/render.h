#pragma once
// Text renderings of `plugin list`, `plugin install` and `plugin uninstall`, and the yes/no prompt.
#include <istream>
#include <ostream>
#include <string_view>

#include "base/error.h"
#include "codec/value.h"
#include "plugin/service.h"

namespace nuvemo::plugin {

base::Status renderList(std::ostream& out, const codec::Value& data);
// A dry run ends on "Dry run: nothing was changed." instead of the restart advice.
base::Status renderInstall(std::ostream& out, const codec::Value& data, bool dryRun = false);
base::Status renderUninstall(std::ostream& out, const codec::Value& data);

// None with --no-prompt or when standard input is not a terminal; otherwise asks on
// standard error and reads one line from standard input. When `ctx` ends while it waits
// (an interrupt), the prompt line is ended and the context's error returned at once.
PromptFn buildPrompt(bool noPrompt, const base::Context& ctx = base::Context::background());
// "y" or "yes", in any case and with surrounding white space.
bool isYes(std::string_view answer);
// The prompt on explicit streams: "y" or "yes" (any case, trimmed) is yes.
PromptFn streamPrompt(std::istream& in, std::ostream& err);

}  // namespace nuvemo::plugin
