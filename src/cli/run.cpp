#include "cli/run.h"

#include <cstdio>
#include <iostream>

#include "cli/global_flags.h"
#include "cli/help.h"
#include "cli/root.h"
#include "frame/build_info.h"
#include "frame/global_flags.h"
#include "frame/signals.h"
#include "importer/resolve_nvt.h"
#include "output/format.h"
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

int runCommand(int argc, char** argv, const base::Context& ctx) {
  frame::BuildInfo stamped = frame::compiledBuildInfo();
  frame::SetBuildInfo(stamped.Version, stamped.Commit, stamped.Date);
  // Uploads read each host's agent token back from where its integration wrote it.
  importer::setTokenResolver([](const importer::PlatformID& p) { return plugin::agenttoken::Resolve(p); });

  std::unique_ptr<Command> root = NewDesktopHelperRoot();
  return execute(*root, std::vector<std::string>(argv + 1, argv + argc), ctx);
}

}  // namespace

int execute(Command& root, const std::vector<std::string>& args, const base::Context& ctx) {
  auto parsed = parseCommandLine(root, args);
  if (!parsed) return renderUnhandled(parsed.error());
  storeGlobalFlags(root);

  if (parsed->versionRequested) {
    std::cout << versionText(root.name()) << std::flush;
    return 0;
  }
  Command* cmd = parsed->target;
  if (parsed->helpRequested || !cmd->handler) {
    // A group without a subcommand shows its help, but a bad format is still an error.
    if (auto format = output::ParseFormat(frame::Snapshot().Format); !format && !parsed->helpRequested) {
      output::Writer w = output::Writer::NewWriter(output::Format::Auto);
      return renderUnhandled(w.Err(output::InvalidFlag("format", format.error().text())));
    }
    std::cout << helpText(*cmd) << std::flush;
    return 0;
  }

  // The command's context, and every timeout derived from it, ends with the command.
  auto [commandCtx, endCommand] = ctx.withCancel();
  Invocation inv{cmd, parsed->args, commandCtx};
  base::Status st = cmd->handler(inv);
  endCommand();
  if (!st) return renderUnhandled(st.error());
  return 0;
}

int run(int argc, char** argv) {
  base::Context ctx = frame::signalContext();
  int code = runCommand(argc, argv, ctx);
  // A signal ends the command as cancelled, even when its work finished meanwhile.
  return frame::signalReceived() ? output::ExitCancelled : code;
}

}  // namespace nuvemo::cli
