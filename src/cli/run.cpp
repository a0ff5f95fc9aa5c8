#include "cli/run.h"

#include <cstdio>
#include <iostream>

#include "cli/help.h"
#include "cli/root.h"
#include "frame/build_info.h"
#include "frame/global_flags.h"
#include "frame/signals.h"
#include "importer/resolve_nvt.h"
#include "output/writer.h"
#include "plugin/agenttoken/resolve.h"

namespace nuvemo::cli {

namespace {

// A failure that no handler rendered: parser errors and the like.
int renderUnhandled(const base::Error& err) {
  if (const output::ExitError* ee = output::asExitError(err)) return ee->code;
  output::Writer w = output::Writer::NewWriter(output::Format::Auto);
  base::Error rendered = w.Err(output::Invalid(err.text(), "Run `nuvemo-desktop-helper --help` for usage"));
  if (const output::ExitError* ee = output::asExitError(rendered)) return ee->code;
  std::fprintf(stderr, "%s\n", err.text().c_str());
  return output::ExitInternal;
}

Command* nearestPostRun(Command* cmd) {
  for (Command* c = cmd; c != nullptr; c = c->parent()) {
    if (c->persistentPostRun) return c;
  }
  return nullptr;
}

}  // namespace

int run(int argc, char** argv) {
  frame::BuildInfo stamped = frame::compiledBuildInfo();
  frame::SetBuildInfo(stamped.Version, stamped.Commit, stamped.Date);
  base::Context ctx = frame::signalContext();
  // Uploads read each host's agent token back from where its integration wrote it.
  importer::setTokenResolver([](const importer::PlatformID& p) { return plugin::agenttoken::Resolve(p); });

  std::unique_ptr<Command> root = NewDesktopHelperRoot();
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parseCommandLine(*root, args);
  if (!parsed) return renderUnhandled(parsed.error());
  frame::storeGlobalFlags(*root);

  if (parsed->versionRequested) {
    std::cout << versionText(root->name()) << std::flush;
    return 0;
  }
  Command* cmd = parsed->target;
  if (parsed->helpRequested || !cmd->handler) {
    std::cout << helpText(*cmd) << std::flush;
    return 0;
  }

  Invocation inv{cmd, parsed->args, ctx};
  if (auto st = cmd->handler(inv); !st) return renderUnhandled(st.error());
  if (Command* hook = nearestPostRun(cmd)) {
    if (auto st = hook->persistentPostRun(inv); !st) return renderUnhandled(st.error());
  }
  return 0;
}

}  // namespace nuvemo::cli
