#include "plugin/agenttoken/toml_token.h"

#include <toml++/toml.h>

#include <sstream>

#include "codec/toml.h"

namespace nuvemo::plugin::agenttoken {

base::Result<CodexToken> codexTokenFromTOML(std::string_view text) {
  if (auto st = codec::checkTOMLNesting(text); !st) return base::fail(st.error());
  toml::table doc;
  try {
    doc = toml::parse(text);
  } catch (const toml::parse_error& e) {
    std::ostringstream msg;
    msg << "toml: line " << e.source().begin.line << ": " << e.description();
    return base::fail(msg.str());
  }
  CodexToken out;
  const toml::node* servers = doc.get("mcp_servers");
  if (servers == nullptr) return out;
  if (!servers->is_table()) return base::fail("toml: mcp_servers must be a table");
  const toml::node* entry = servers->as_table()->get("nuvemo");
  if (entry == nullptr) return out;
  if (!entry->is_table()) return base::fail("toml: mcp_servers.nuvemo must be a table");
  out.hasEntry = true;
  const toml::node* env = entry->as_table()->get("env");
  if (env == nullptr) return out;
  if (!env->is_table()) return base::fail("toml: mcp_servers.nuvemo.env must be a table");
  const toml::node* token = env->as_table()->get("NUVEMO_AGENT_TOKEN");
  if (token == nullptr) return out;
  if (!token->is_string()) return base::fail("toml: mcp_servers.nuvemo.env.NUVEMO_AGENT_TOKEN must be a string");
  out.token = token->as_string()->get();
  return out;
}

}  // namespace nuvemo::plugin::agenttoken
