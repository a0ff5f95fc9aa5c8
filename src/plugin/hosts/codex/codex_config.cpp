// Codex's config.toml and the env file beside it, as the integration reads and writes them.
#include "base/strings.h"
#include "codec/toml.h"
#include "output/cli_error.h"
#include "plugin/hosts/codex/codex.h"
#include "plugin/toolkit/settings.h"
#include "sys/files.h"

namespace nuvemo::plugin {

using base::Error;
using codec::Value;

namespace {

// A missing key, a value of another type and a parent that is not an object all give null, so the
// checks below can chain lookups through a hand-edited config and simply stop at the first level
// that does not fit.
const Value* table(const Value& parent, std::string_view key) {
  if (!parent.isObject()) return nullptr;
  const Value* v = parent.find(key);
  return v != nullptr && v->isObject() ? v : nullptr;
}

}  // namespace

// Each element is one whole key, not a dotted path, so the `@` in the plugin's key needs no
// escaping here.
const CodexTablePath kCodexServerTable{"mcp_servers", "nuvemo"};
const CodexTablePath kCodexPluginTable{"plugins", "nuvemo@nuvemo"};
const CodexTablePath kCodexMarketplaceTable{"marketplaces", "nuvemo"};

// A missing file is a normal result with `exists` false and no tree, so callers must test `tree`
// before using it. An empty file gives `exists` true with an empty object, and text that does not
// parse is an error rather than an empty config, which keeps a later write from replacing it.
base::Result<CodexConfigDoc> readCodexConfig(const std::string& path) {
  auto data = sys::readFile(path);
  if (!data) {
    if (data.error().is(base::kNotExist)) return CodexConfigDoc{};
    return base::fail(output::IOErr(path, "read", data.error()));
  }
  CodexConfigDoc doc;
  doc.exists = true;
  if (data->empty()) {
    doc.tree = Value::object();
    return doc;
  }
  auto tree = codec::parseTOML(*data);
  if (!tree) {
    auto e = output::IOErr(path, "parse-toml", tree.error());
    e.hint = "Config is not valid TOML; fix it manually before re-running";
    return base::fail(e);
  }
  doc.tree = std::move(*tree);
  // The raw text is kept beside the tree because writeCodexConfigEdited edits that text rather
  // than printing the tree afresh.
  doc.text = std::move(*data);
  return doc;
}

base::Status writeCodexConfig(const std::string& path, const Value& tree, bool secrecy) {
  auto text = codec::writeTOML(tree);
  if (!text) return base::fail(output::Internal(Error::wrap("marshal config", text.error())));
  return writeConfigFileAtomic(path, *text, secrecy);
}

// Only the tables named in `owned` are meant to change in the user's text. `before` must come from
// readCodexConfig on the same path, since its text is the base of the edit. If the edit fails, the
// whole tree is written instead and the user is warned.
base::Status writeCodexConfigEdited(const std::string& path, const CodexConfigDoc& before, const Value& tree,
                                    const std::vector<CodexTablePath>& owned, bool secrecy) {
  if (!before.exists) return writeCodexConfig(path, tree, secrecy);
  auto edited = codec::editTOMLTables(before.text, tree, owned);
  if (edited) return writeConfigFileAtomic(path, *edited, secrecy);
  configNoticeWriter() << "warning: rewrote " << path
                       << " whole, so its comments and layout were not kept: " << edited.error().text() << "\n";
  return writeCodexConfig(path, tree, secrecy);
}

bool codexHasNuvemoEntry(const Value& doc) {
  const Value* servers = table(doc, "mcp_servers");
  const Value* entry = servers ? table(*servers, "nuvemo") : nullptr;
  const Value* env = entry ? table(*entry, "env") : nullptr;
  const Value* token = env ? env->find("NUVEMO_AGENT_TOKEN") : nullptr;
  return token != nullptr && token->isString() && !token->asString().empty();
}

bool codexHasMarketplace(const Value& doc) {
  const Value* markets = table(doc, "marketplaces");
  return markets != nullptr && table(*markets, "nuvemo") != nullptr;
}

bool codexHasPluginEnabled(const Value& doc) {
  const Value* plugins = table(doc, "plugins");
  const Value* entry = plugins ? table(*plugins, "nuvemo@nuvemo") : nullptr;
  const Value* enabled = entry ? entry->find("enabled") : nullptr;
  return enabled != nullptr && enabled->isBool() && enabled->asBool();
}

// An unreadable file counts as having no token. The line is cut at its first `=` and both sides
// are trimmed, so ` NUVEMO_AGENT_TOKEN = abc` matches, while `NUVEMO_AGENT_TOKEN=` and `#
// NUVEMO_AGENT_TOKEN=abc` do not.
bool codexEnvHasToken(const std::string& envPath) {
  auto text = sys::readFile(envPath);
  if (!text) return false;
  for (const auto& raw : base::split(*text, "\n")) {
    std::string_view line = base::trimSpace(raw);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (base::trimSpace(line.substr(0, eq)) == "NUVEMO_AGENT_TOKEN" && !base::trimSpace(line.substr(eq + 1)).empty()) {
      return true;
    }
  }
  return false;
}

}  // namespace nuvemo::plugin
