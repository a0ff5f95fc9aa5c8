#include "cli/root.h"

#include <fmt/format.h>

#include "cli/global_flags.h"
#include "cli/help_sections.h"
#include "cli/import_commands.h"
#include "cli/plugin_commands.h"
#include "cli/repair_runtime_command.h"
#include "frame/build_info.h"

namespace nuvemo::cli {

std::string versionText(const std::string& name) {
  frame::BuildInfo b = frame::Build();
  return fmt::format("{} {}\n  commit:   {}\n  built:    {}\n  compiler: {}\n  platform: {}\n", name, b.Version,
                     b.Commit, b.Date, frame::compilerName(), frame::platformName());
}

namespace {

std::unique_ptr<Command> newBaseRoot(const std::string& use, const std::string& shortHelp,
                                     const std::string& longHelp) {
  auto root = std::make_unique<Command>();
  root->use = use;
  root->shortHelp = shortHelp;
  root->longHelp = longHelp;
  RegisterGlobalFlags(*root);
  root->helpSections = {environmentSection(), exitCodesSection()};
  return root;
}

}  // namespace

std::unique_ptr<Command> NewDesktopHelperRoot() {
  auto root = newBaseRoot(kRootName, "Private Nuvemo Desktop integration helper",
                          "Internal sidecar for local history import and Agent integration repair.");
  root->addCommand(NewPluginGroup());
  root->addCommand(NewImportGroup());
  return root;
}

std::unique_ptr<Command> NewPluginGroup() {
  auto plugin = std::make_unique<Command>();
  plugin->use = "plugin";
  plugin->shortHelp = "Manage the Nuvemo MCP plugin across local AI Agents";
  addPluginLeaves(*plugin);
  plugin->addCommand(NewRepairRuntimeCommand());
  return plugin;
}

std::unique_ptr<Command> NewImportGroup() {
  auto imports = std::make_unique<Command>();
  imports->use = "import";
  imports->shortHelp = "Cold-start import: scan and upload local AI Agent memory to Nuvemo";
  auto conversations = std::make_unique<Command>();
  conversations->use = "conversations";
  conversations->shortHelp =
      "Import agent conversation sessions (Claude Code, Codex, Hermes, OpenClaw, Markdown, Kimi Code, Tansy)";
  addConversationLeaves(*conversations);
  imports->addCommand(std::move(conversations));
  return imports;
}

}  // namespace nuvemo::cli
