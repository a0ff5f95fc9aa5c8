/*
 * Stages an npm plugin bundle under the host's home folder and writes a token env file beside it.
 * Plan works out the paths and a preview without installing the package; Commit finds or installs
 * the bundle, copies it, adds its dependencies and writes the env file last. Verify checks the
 * results of both, and Remove deletes both. The writer's steps derive the stage folder from the
 * directory of the env file, so that one path ties them together.
 */
#include "plugin/hosts/kimicode.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "base/strings.h"
#include "codec/json.h"
#include "output/cli_error.h"
#include "plugin/nodejs/toolchain.h"
#include "plugin/toolkit/config_io.h"
#include "plugin/toolkit/copy_tree.h"
#include "plugin/toolkit/env_file.h"
#include "plugin/toolkit/settings.h"
#include "plugin/toolkit/snapshot.h"
#include "sys/files.h"
#include "sys/lookpath.h"
#include "sys/process.h"

namespace nuvemo::plugin {

using base::Error;
using codec::Value;
using output::IOErr;

namespace {

constexpr const char* kTokenLine = "NUVEMO_AGENT_TOKEN=nvt_";
constexpr const char* kManifest = "kimi.plugin.json";

std::string kimicodeCommand() {
  std::string cmd = getenvOr("NUVCLI_KIMICODE_CMD");
  return cmd.empty() ? "kimi" : cmd;
}

// A missing and an unreadable file both count as having no token. The match includes the token's
// leading characters, so a line `NUVEMO_AGENT_TOKEN=` with nothing after it does not count either.
bool envHasToken(const std::string& envPath) {
  auto text = sys::readFile(envPath);
  return text && text->find(kTokenLine) != std::string::npos;
}

base::Result<std::string> absolute(const std::string& configPath) {
  auto abs = absPath(configPath);
  if (!abs) return base::fail(IOErr(configPath, "abs-path", abs.error()));
  return *abs;
}

}  // namespace

// An override that is set but empty is passed over. The user's home folder is looked up last, so
// with either variable set this works even where no home folder can be resolved.
base::Result<std::string> kimicodeHome() {
  if (std::string dir = getenvOr("NUVCLI_KIMICODE_CONFIG_DIR"); !dir.empty()) return dir;
  if (std::string dir = getenvOr("KIMI_CODE_HOME"); !dir.empty()) return dir;
  auto home = sys::homeDir();
  if (!home) return base::fail(IOErr("kimicode", "resolve-home", home.error()));
  return sys::joinPath({*home, ".kimi-code"});
}

base::Result<std::string> kimicodeEnvPath() {
  auto home = kimicodeHome();
  if (!home) return base::fail(home.error());
  return sys::joinPath({*home, "nuvemo.env"});
}

std::string kimicodeStageDir(const std::string& home) { return sys::joinPath({home, "nuvemo"}); }

// A candidate that cannot be read or parsed gives way to the next one, so a good second manifest
// hides a broken first. When both fail, the error returned is the one from the second path. Name
// and version are not checked here.
base::Result<kimicodeManifest> readKimicodeManifest(const std::string& bundle) {
  Error last;
  for (const char* rel : {kManifest, ".kimi-plugin/plugin.json"}) {
    std::string path = sys::joinPath({bundle, rel});
    auto text = sys::readFile(path);
    if (!text) {
      last = text.error();
      continue;
    }
    auto doc = codec::parseJSON(*text);
    if (!doc) {
      last = Error::wrap("parse " + path, doc.error());
      continue;
    }
    return kimicodeManifest{doc->getString("name"), doc->getString("version")};
  }
  return base::fail(last);
}

nodejs::npmPluginPackage kimicodePluginPackage() {
  nodejs::npmPluginPackage pkg;
  pkg.package = kKimicodePluginPackage;
  pkg.overrideVar = "NUVCLI_KIMICODE_PLUGIN_SOURCE";
  // A folder is accepted when a manifest in it can be read and parsed. A failure to do so answers
  // false and is not passed on as an error.
  pkg.accept = [](const std::string& dir) -> base::Result<bool> { return readKimicodeManifest(dir).has_value(); };
  pkg.rootBoundToDeadline = false;
  pkg.lookupErrorsAfterInstall = false;
  return pkg;
}

std::vector<std::string> installKimicodeDeps(const base::Context& ctx, const std::string& stageDir) {
  // Runs past the install's deadline: a half-fetched node_modules is worse than a slow one.
  auto r = nodejs::NpmInstallBundle(ctx.baseContext(), stageDir);
  if (!r.err) return {};
  // A missing npm gets its own message because there is no command output to show; a run that
  // failed adds its error and its trimmed output.
  if (r.err.is(sys::kExecNotFound)) {
    return {
        fmt::format("npm not found; {}/node_modules not installed \u2014 run `npm install --omit=dev` there "
                    "manually so the plugin hooks resolve",
                    stageDir)};
  }
  return {fmt::format("npm install in {} failed ({}); run it manually so the plugin hooks resolve: {}", stageDir,
                      r.err.text(), base::trimSpace(r.output))};
}

std::shared_ptr<kimiCodeWriter> newKimiCodeWriter() { return std::make_shared<kimiCodeWriter>(); }

DetectOutcome kimiCodeDetector::Detect(const base::Context&) const {
  Detection d;
  d.platform = Platform();
  d.displayName = DisplayName();
  auto home = kimicodeHome();
  // Without a home folder there is no path to look at, so only the platform and display name are
  // filled in.
  if (!home) return DetectOutcome{d, {}};
  d.configPath = sys::joinPath({*home, "nuvemo.env"});
  // Either sign is enough: the command on PATH counts even before its home folder has been
  // created, and the folder counts when the command is not on PATH.
  d.installed = sys::exists(*home) || sys::lookPath(kimicodeCommand()).has_value();
  d.configExists = sys::exists(d.configPath);
  // Both halves are required. A first Commit that stops before the env file is written leaves a
  // staged bundle without a token, which is not reported as an entry.
  d.hasNuvemoEntry = envHasToken(d.configPath) && sys::exists(sys::joinPath({kimicodeStageDir(*home), kManifest}));
  return DetectOutcome{d, {}};
}

// Plan and Commit share this lookup and differ only in the flag: Plan passes false so that a
// preview installs nothing, Commit passes true.
base::Result<std::string> kimiCodeWriter::kimicodePluginSource(const base::Context& ctx, bool installIfMissing) const {
  return nodejs::resolvePluginSource(ctx, kimicodePluginPackage(), pluginSource_, installIfMissing);
}

base::Result<WritePlan> kimiCodeWriter::Plan(const base::Context& ctx, const std::string& configPath) {
  if (configPath.empty()) return base::fail(output::Invalid("configPath is required", ""));
  auto envPath = absolute(configPath);
  if (!envPath) return base::fail(envPath.error());
  // Failing to find the bundle is no error at this stage. It becomes an empty string, and the
  // preview then names the install that Commit would run.
  std::string source = kimicodePluginSource(ctx, false).value_or("");
  // For an env file /home/u/.kimi-code/nuvemo.env the stage folder is /home/u/.kimi-code/nuvemo.
  std::string stage = kimicodeStageDir(sys::dirName(*envPath));

  Value preview = Value::object();
  preview["pluginSource"] = source.empty() ? "<would npm install -g @nuvemo/kimicode at Commit>" : source;
  preview["envFile"] = *envPath;
  preview["stageDir"] = stage;
  preview["registerHint"] = fmt::format("in Kimi Code, run `/plugins install {}` to finish registration", stage);
  return envFilePlan(Platform(), *envPath, std::move(preview));
}

base::Result<WriteResult> kimiCodeWriter::Commit(const base::Context& ctx, const WritePlan* plan,
                                                 const WriteParams& params) {
  if (plan == nullptr) return base::fail(output::Internal(Error("nil plan")));
  // This comes before the package lookup, which may install through npm, and before the first
  // write, so a stale plan stops here with nothing changed.
  if (auto st = assertNoConcurrentChange(*plan); !st) return base::fail(st.error());
  auto source = kimicodePluginSource(ctx, true);
  if (!source) {
    auto e = IOErr(kKimicodePluginPackage, "resolve-plugin-source", source.error());
    e.hint =
        "ensure `npm` is on your PATH and you can reach the public npm registry, or set "
        "NUVCLI_KIMICODE_PLUGIN_SOURCE to the bundle directory";
    return base::fail(e);
  }
  const std::string& envPath = plan->ConfigPath;
  std::string home = sys::dirName(envPath);
  std::string stage = kimicodeStageDir(home);
  if (auto st = sys::mkdirAll(home, 0700); !st) return base::fail(IOErr(home, "mkdir-home", st.error()));
  if (auto st = copyTreeAtomic(*source, stage); !st) return base::fail(st.error());
  std::vector<std::string> warnings;
  // npm runs only when the stage has no node_modules after the copy. Its problems end up as
  // warnings, so the install goes on and still writes the token.
  if (!sys::exists(sys::joinPath({stage, "node_modules"}))) warnings = installKimicodeDeps(ctx, stage);

  auto body = buildEnvFileBody(Platform(), params);
  if (!body) return base::fail(output::Internal(body.error()));
  if (auto st = writeEnvFile(envPath, *body); !st) {
    return base::fail(IOErr(envPath, "write-env-file", st.error()));
  }
  // Held back until the env file is written, so an install that fails later reports its error
  // without these warnings.
  for (const auto& w : warnings) configNoticeWriter() << "warning: " << w << "\n";
  return WriteResult{
      Platform(),
      envPath,
      "",
      !plan->WillReplace,
      {fmt::format("in the Kimi Code TUI, run `/plugins install {}` to register (no headless install)", stage)}};
}

// Checks the env file's token and the staged manifest. Dependencies are not looked at, in line
// with Commit, which treats a failed npm run as a warning.
base::Status kimiCodeWriter::Verify(const base::Context&, const WriteResult* result) {
  if (result == nullptr) return base::fail(output::Internal(Error("nil result")));
  std::string home = sys::dirName(result->ConfigPath);
  if (auto st = verifyEnvFileToken(sys::joinPath({home, "nuvemo.env"})); !st) return st;
  std::string manifest = sys::joinPath({kimicodeStageDir(home), kManifest});
  if (!sys::exists(manifest))
    return base::fail(IOErr(manifest, "verify", Error("staged bundle manifest missing after Commit")));
  return {};
}

base::Result<RemoveResult> kimiCodeWriter::Remove(const base::Context&, const std::string& configPath) {
  auto envPath = absolute(configPath);
  if (!envPath) return base::fail(envPath.error());
  std::string stage = kimicodeStageDir(sys::dirName(*envPath));
  RemoveResult out{Platform(), *envPath, "", false};
  bool staged = sys::exists(stage);
  auto removed = removeEnvFile(*envPath);
  if (!removed) return base::fail(removed.error());
  // With neither an env file nor a stage folder the result says nothing was removed. One of them
  // is enough to go on, since remove_all does not report a missing folder as an error. The env
  // file goes first, so the token is already gone if deleting the folder fails.
  if (!*removed && !staged) return out;
  std::error_code ec;
  std::filesystem::remove_all(stage, ec);
  if (ec) return base::fail(IOErr(stage, "remove-plugin", Error(ec.message())));
  out.Removed = true;
  return out;
}

std::vector<std::string> kimiCodeWriter::UninstallNextSteps() const {
  return {
      "If Kimi Code still lists Nuvemo, run `/plugins remove nuvemo` in its TUI to unregister the managed plugin "
      "entry."};
}

}  // namespace nuvemo::plugin
