// The helper executable with the import leaves attached to its tree, for the end-to-end
// tests while the main tree may not add them yet. Mirrors cli::run.
#include <cstdio>
#include <iostream>

#include "cli/help.h"
#include "cli/import_commands.h"
#include "cli/root.h"
#include "frame/build_info.h"
#include "frame/global_flags.h"
#include "frame/signals.h"
#include "importer/resolve_nvt.h"
#include "output/writer.h"
#include "plugin/agenttoken/resolve.h"

using namespace nuvemo;

namespace {

int renderUnhandled(const base::Error& err) {
  if (const output::ExitError* ee = output::asExitError(err)) return ee->code;
  output::Writer w = output::Writer::NewWriter(output::Format::Auto);
  base::Error rendered = w.Err(output::Invalid(err.text(), "Run `nuvemo-desktop-helper --help` for usage"));
  if (const output::ExitError* ee = output::asExitError(rendered)) return ee->code;
  std::fprintf(stderr, "%s\n", err.text().c_str());
  return output::ExitInternal;
}

}  // namespace

int main(int argc, char** argv) {
  frame::BuildInfo stamped = frame::compiledBuildInfo();
  frame::SetBuildInfo(stamped.Version, stamped.Commit, stamped.Date);
  base::Context ctx = frame::signalContext();
  importer::setTokenResolver([](const importer::PlatformID& p) { return plugin::agenttoken::Resolve(p); });
  auto root = cli::NewDesktopHelperRoot();
  cli::Command* imports = root->find("import");
  cli::Command* conversations = imports != nullptr ? imports->find("conversations") : nullptr;
  if (conversations != nullptr && conversations->find("scan") == nullptr) cli::addConversationLeaves(*conversations);
  auto parsed = cli::parseCommandLine(*root, std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed) return renderUnhandled(parsed.error());
  frame::storeGlobalFlags(*root);
  cli::Command* cmd = parsed->target;
  if (parsed->helpRequested || !cmd->handler) {
    std::cout << cli::helpText(*cmd) << std::flush;
    return 0;
  }
  cli::Invocation inv{cmd, parsed->args, ctx};
  if (auto st = cmd->handler(inv); !st) return renderUnhandled(st.error());
  for (cli::Command* c = cmd; c != nullptr; c = c->parent()) {
    if (c->persistentPostRun) {
      if (auto st = c->persistentPostRun(inv); !st) return renderUnhandled(st.error());
      break;
    }
  }
  return 0;
}
