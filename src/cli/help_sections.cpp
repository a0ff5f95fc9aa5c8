#include "cli/help_sections.h"

#include <fmt/format.h>

#include "core/defaults.h"
#include "plugin/registry.h"

namespace nuvemo::cli {

HelpSection platformsSection() {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& p : plugin::DefaultRegistry()->SupportedPlatforms()) rows.emplace_back(p, plugin::displayNameOf(p));
  return {"Platforms", rows};
}

HelpSection environmentSection() {
  return {
      "Environment",
      {
          {"NUVCLI_API_KEY", "account API key (nvk_…); else the key in the data folder's credentials.json"},
          {"NUVCLI_API_BASE_URL", fmt::format("Nuvemo API base URL (default {})", core::kDefaultAPIBaseURL)},
          {"XDG_CONFIG_HOME", "configuration folder: $XDG_CONFIG_HOME/nuvcli (default ~/.config/nuvcli);"},
          {"", "the configuration file is config.yaml there, or the --config path"},
          {"XDG_DATA_HOME", "data folder: credentials, install marks, import state (default ~/.local/share/nuvcli)"},
          {"NUVCLI_<HOST>_CONFIG_DIR", "where a host keeps its settings, e.g. NUVCLI_CURSOR_CONFIG_DIR"},
          {"NUVEMO_RUNTIME_CMD", "the Nuvemo private runtime that integrations start instead of npx"},
          {"NO_COLOR, TERM=dumb", "plain progress output: no colour, no cursor movement"},
      }};
}

HelpSection exitCodesSection() {
  return {"Exit Codes",
          {
              {"0", "success"},
              {"1", "the backend refused, or some platforms or sessions failed (conflict)"},
              {"2", "invalid arguments or flags"},
              {"3", "authentication: no or a rejected API key or agent token"},
              {"4", "network: the Nuvemo API could not be reached"},
              {"5", "input/output or internal error"},
              {"130", "cancelled by an interrupt or the --timeout limit"},
          }};
}

}  // namespace nuvemo::cli
