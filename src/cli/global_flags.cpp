#include "cli/global_flags.h"

#include <chrono>

#include "frame/global_flags.h"

namespace nuvemo::cli {

namespace {
constexpr auto kDefaultTimeout = std::chrono::seconds(60);
}  // namespace

void RegisterGlobalFlags(Command& root) {
  frame::GlobalFlags cleared;
  cleared.Timeout = kDefaultTimeout;
  frame::SetGlobalFlags(cleared);
  Flag& format = root.addFlag(
      Flag{"format", 0, FlagKind::String,
           "output format: text|json|yaml (default: auto \xE2\x80\x94 text on tty, json on pipe)", "", false},
      true);
  format.completions = {"text", "json", "yaml"};
  root.addFlag(Flag{"no-prompt", 0, FlagKind::Bool, "disable stdin interaction; required for AI-Agent / CI invocations",
                    "", false},
               true);
  root.addFlag(Flag{"verbose", 'v', FlagKind::Count, "verbose logging (-v debug, -vv trace)", "", false}, true);
  root.addFlag(Flag{"config", 0, FlagKind::String,
                    "path to nuvcli config file (default: $XDG_CONFIG_HOME/nuvcli/config.yaml)", "", false},
               true);
  Flag& timeout = root.addFlag(
      Flag{"timeout", 0, FlagKind::Duration, "total per-command timeout (0 = no timeout)", "1m0s", false}, true);
  timeout.value->d = kDefaultTimeout;
}

void storeGlobalFlags(const Command& root) {
  frame::GlobalFlags g;
  g.Format = root.flagString("format");
  g.NoPrompt = root.flagBool("no-prompt");
  g.Verbose = static_cast<int>(root.flagInt("verbose"));
  g.ConfigPath = root.flagString("config");
  g.Timeout = root.flagDuration("timeout");
  frame::SetGlobalFlags(g);
}

}  // namespace nuvemo::cli
