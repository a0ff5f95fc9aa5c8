#include "plugin/hosts/claude_code.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "output/cli_error.h"
#include "plugin/toolkit/config_io.h"
#include "plugin/toolkit/env_file.h"
#include "plugin/toolkit/settings.h"
#include "plugin/toolkit/snapshot.h"
#include "sys/files.h"
#include "sys/lookpath.h"

namespace nuvemo::plugin {

using base::Error;
using codec::Value;
using output::IOErr;

namespace {

constexpr const char* kClaudeDownload = "https://claude.com/product/claude-code";

Error sourceRejected(const std::string& source, const Error& why) {
  auto e = output::Invalid(why.text(),
                           "Set NUVCLI_CLAUDE_PLUGIN_SOURCE to an https URL or absolute local path, or ensure `npm "
                           "install -g @nuvemo/claude-code` succeeds");
  e.detail = Value::object();
  e.detail["source"] = source;
  return e;
}

// configPath when given, else the default env file; absolute either way.
base::Result<std::string> envPathFor(const std::string& configPath) {
  std::string path = configPath;
  if (path.empty()) {
    auto def = claudeCodeEnvPath();
    if (!def) return base::fail(IOErr("env-file", "resolve-home", def.error()));
    path = *def;
  }
  auto abs = absPath(path);
  if (!abs) return base::fail(IOErr(path, "abs-path", abs.error()));
  return *abs;
}

void warnMcpNotVisible() {
  configNoticeWriter() << "WARNING: plugin installed but its MCP server isn't visible to Claude Code yet.\n"
                          "         Open Claude Code, run `/mcp`, and approve the `nuvemo` server\n"
                          "         so tools like mem_search become callable. Hooks (auto-recall,\n"
                          "         auto-save) work without this \u2014 only manual MCP tool calls need it.\n";
}

}  // namespace

base::Result<std::string> claudeCodeEnvPath() {
  auto home = sys::homeDir();
  if (!home) return base::fail(home.error());
  return sys::joinPath({*home, ".claude", "nuvemo.env"});
}

std::shared_ptr<claudeCodeWriter> newClaudeCodeWriter() { return std::make_shared<claudeCodeWriter>(); }

DetectOutcome claudeCodeDetector::Detect(const base::Context& ctx) const {
  Detection d;
  d.platform = Platform();
  d.displayName = DisplayName();
  if (auto path = claudeCodeEnvPath()) d.configPath = *path;
  d.installed = sys::lookPath(claudeCommand()).has_value();
  if (!d.installed) {
    if (auto home = sys::homeDir()) d.installed = sys::exists(sys::joinPath({*home, ".claude.json"}));
  }
  if (d.configPath.empty()) return DetectOutcome{d, {}};
  auto info = sys::statPath(d.configPath);
  if (!info) {
    if (info.error().is(base::kNotExist)) return DetectOutcome{d, {}};
    return DetectOutcome{d, info.error()};
  }
  d.configExists = true;
  d.hasNuvemoEntry = true;
  // An env file without the plugin listed counts as not installed.
  if (getenvOr("NUVCLI_SKIP_CLAUDE_LIST") != "1") {
    if (auto listed = claudeListContainsNuvemo(ctx)) d.hasNuvemoEntry = *listed;
  }
  return DetectOutcome{d, {}};
}

base::Result<std::string> claudeCodeWriter::pluginSourceSpec(const base::Context& ctx, bool installIfMissing) const {
  return nodejs::resolvePluginSource(ctx, claudePluginPackage(), pluginSource_, installIfMissing);
}

base::Result<WritePlan> claudeCodeWriter::Plan(const base::Context& ctx, const std::string& configPath) {
  if (auto exe = sys::lookPath(claudeCommand()); !exe) {
    auto e = IOErr("claude", "lookup-cli", exe.error());
    e.hint =
        fmt::format("Install Claude Code from {}, then retry. Or pass --keep-agent to skip the local install step.",
                    kClaudeDownload);
    return base::fail(e);
  }
  std::string source = pluginSourceSpec(ctx, false).value_or("");
  if (!source.empty()) {
    if (auto ok = pluginSourceAllowed(source); !ok) return base::fail(sourceRejected(source, ok.error()));
  }
  auto envPath = envPathFor(configPath);
  if (!envPath) return base::fail(envPath.error());

  Value preview = Value::object();
  preview["installVia"] = "claude plugin install";
  preview["pluginSource"] = source.empty() ? "<would npm install -g @nuvemo/claude-code at Commit>" : source;
  preview["envFile"] = *envPath;
  return envFilePlan(Platform(), *envPath, std::move(preview));
}

base::Result<WriteResult> claudeCodeWriter::Commit(const base::Context& ctx, const WritePlan* plan,
                                                   const WriteParams& params) {
  if (plan == nullptr) return base::fail(output::Internal(Error("nil plan")));
  if (auto st = assertNoConcurrentChange(*plan); !st) return base::fail(st.error());
  const std::string& envPath = plan->ConfigPath;
  std::string dir = sys::dirName(envPath);
  if (auto st = sys::mkdirAll(dir, 0700); !st) return base::fail(IOErr(envPath, "mkdir-claude-dir", st.error()));
  auto body = buildEnvFileBody(Platform(), params);
  if (!body) return base::fail(output::Internal(body.error()));
  if (auto st = writeEnvFile(envPath, *body); !st) {
    return base::fail(IOErr(envPath, "write-env-file", st.error()));
  }

  auto source = pluginSourceSpec(ctx, true);
  if (!source) return base::fail(IOErr(kClaudePluginPackage, "resolve-plugin-source", source.error()));
  if (auto ok = pluginSourceAllowed(*source); !ok) return base::fail(sourceRejected(*source, ok.error()));
  resolvedSource_ = *source;

  if (auto st = syncMarketplace(ctx, *source); !st) {
    auto e = IOErr("claude plugin marketplace add", "exec", st.error());
    e.hint = "marketplace add failed \u2014 this is NOT a GitHub auth issue. The plugin source is a local directory (" +
             *source +
             "); inspect the stderr above. If the directory is missing, run `npm install -g @nuvemo/claude-code` "
             "manually. Do not run `gh auth login`.";
    e.detail["source"] = *source;
    return base::fail(e);
  }

  bool wasListed = isPluginRegistered(ctx);
  std::string before;
  if (auto v = claudeCachedPluginVersion()) {
    before = *v;
  } else {
    configNoticeWriter() << "warning: could not read Claude Code's installed-plugin state (" << v.error().text()
                         << "); assuming a fresh install\n";
  }
  if (auto st = installOrUpdatePlugin(ctx, before); !st) {
    auto e = IOErr("claude plugin install", "exec", st.error());
    e.hint =
        "Neither `claude plugin update nuvemo@nuvemo` nor `claude plugin install nuvemo@nuvemo` succeeded. Check "
        "`claude plugin list` and the stderr above; env file at " +
        envPath + " is in place.";
    return base::fail(e);
  }

  WriteResult r{Platform(), envPath, "", !wasListed, {}};
  if (auto after = claudeCachedPluginVersion(); after && !after->empty() && !before.empty() && *after != before) {
    r.NextSteps.push_back(fmt::format(
        "restart Claude Code so plugin {} replaces the {} payload still loaded in running sessions", *after, before));
  }
  if (auto visible = ClaudeMcpListContainsNuvemo(ctx); visible && !*visible) warnMcpNotVisible();
  return r;
}

base::Status claudeCodeWriter::Verify(const base::Context&, const WriteResult* result) {
  if (result == nullptr) return base::fail(output::Internal(Error("nil result")));
  if (auto st = verifyEnvFileToken(result->ConfigPath); !st) return st;
  auto available = claudeSourceManifestVersion(resolvedSource_);
  if (!available) return base::fail(available.error());
  if (available->empty()) return {};
  auto cached = claudeCachedPluginVersion();
  if (!cached) return base::fail(cached.error());
  std::string installedPath = claudeInstalledPluginsPath().value_or("installed_plugins.json");
  if (cached->empty()) {
    auto e = IOErr(installedPath, "verify-version", Error("Claude Code reports no cached nuvemo plugin after install"));
    e.hint = "Run `claude plugin install nuvemo@nuvemo`, then restart Claude Code";
    return base::fail(e);
  }
  if (*cached == *available) return {};
  auto e =
      IOErr(installedPath, "verify-version",
            Error(fmt::format("Claude Code has plugin {} cached but the payload on disk is {}", *cached, *available)));
  e.hint = "Run `claude plugin update nuvemo@nuvemo`, then restart Claude Code";
  e.detail["cached"] = *cached;
  e.detail["available"] = *available;
  return base::fail(e);
}

base::Result<RemoveResult> claudeCodeWriter::Remove(const base::Context& ctx, const std::string& configPath) {
  auto envPath = envPathFor(configPath);
  if (!envPath) return base::fail(envPath.error());
  if (sys::lookPath(claudeCommand())) deregisterClaudePlugin(ctx);
  RemoveResult out{Platform(), *envPath, "", false};
  auto removed = removeEnvFile(*envPath);
  if (!removed) return base::fail(removed.error());
  out.Removed = *removed;
  return out;
}

}  // namespace nuvemo::plugin
