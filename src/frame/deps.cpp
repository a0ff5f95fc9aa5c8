#include "frame/deps.h"

#include <iostream>

#include "backend/client.h"
#include "base/strings.h"
#include "core/paths.h"
#include "credential/provider.h"
#include "frame/global_flags.h"

namespace nuvemo::frame {

namespace {

// Names the file that failed, also when --config was not given; a bad environment
// variable is named instead, with the path left as --config gave it.
output::CLIError loadConfigError(const std::string& configFlag, const base::Error& cause) {
  const auto* env = cause.as<core::ConfigFromEnv>();
  if (env == nullptr) {
    std::string file = configFlag;
    if (auto paths = core::DefaultPaths(); file.empty() && paths) file = paths->ConfigFile();
    return output::IOErr(file, "load-config", cause);
  }
  auto named = base::Error::withCause(
      "environment variable " + env->variable + "=" + base::goQuote(env->value) + ": " + cause.text(), cause);
  output::CLIError ce = output::IOErr(configFlag, "load-config", named);
  if (configFlag.empty()) ce.message = "load-config failed: " + named.text();
  ce.hint = "Fix or unset " + env->variable;
  return ce;
}

}  // namespace

DepsResult BuildDeps(base::Context& commandCtx) {
  DepsResult r;
  r.deps.Build = Build();
  GlobalFlags flags = Snapshot();

  auto format = output::ParseFormat(flags.Format);
  if (!format) {
    r.deps.Out = std::make_shared<output::Writer>(output::Writer::NewWriter(output::Format::Auto));
    r.err = output::InvalidFlag("format", format.error().text());
    return r;
  }
  r.deps.Out = std::make_shared<output::Writer>(output::Writer::NewWriter(*format));

  auto cfg = core::LoadConfig(flags.ConfigPath);
  if (!cfg) {
    r.err = loadConfigError(flags.ConfigPath, cfg.error());
    return r;
  }
  r.deps.Config = std::make_shared<core::Config>(std::move(*cfg));

  if (auto st = r.deps.Config->EnsureDirs(); !st) {
    r.err = output::IOErr(r.deps.Config->paths ? r.deps.Config->paths->configDir : "", "ensure-dirs", st.error());
    return r;
  }

  auto prv = credential::NewDefault(r.deps.Config.get());
  if (!prv) {
    r.err = output::AuthErr(prv.error().text(), "Run `nuvcli auth login` or set credential.backend=file", "");
    return r;
  }

  auto client = backend::New(r.deps.Config->apiBaseURL, *prv);
  client->SetUserAgent("nuvcli/" + r.deps.Build.Version);

  int level = flags.Verbose >= 2 ? 2 : flags.Verbose;
  auto logger = log::New(std::cerr, level);
  log::Set(logger);

  if (flags.Timeout.count() > 0) {
    // The deadline needs no release of its own: the caller ends the command's context.
    base::Context base = commandCtx;
    base::Context timed = base.withTimeout(flags.Timeout).first;
    commandCtx = timed.withBase(base);
  }

  r.deps.Client = client;
  r.deps.CredPrv = *prv;
  r.deps.Logger = logger;
  return r;
}

}  // namespace nuvemo::frame
