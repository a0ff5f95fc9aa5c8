#include <gtest/gtest.h>

#include <filesystem>

#include "npm_host_env.h"
#include "plugin/hosts/kimicode.h"
#include "plugin/toolkit/env_file.h"
#include "support/holds.h"

namespace nuvemo::plugin {
namespace {

using nuvemo::testing::fileMode;
using nuvemo::testing::Holds;
using testutil::cliErr;
using testutil::NpmSandbox;
using testutil::opOf;
using Lines = std::vector<std::string>;

// The same values go to Commit and to buildEnvFileBody, so the expected env file is computed and
// not spelled out.
const WriteParams kParams{"agt_k", "nvt_kimi", "http://127.0.0.1:9/api"};

// A Kimi Code bundle with its manifest at `manifestAt`, optionally with node_modules.
std::string writeBundle(const std::string& dir, const std::string& manifestAt = "kimi.plugin.json",
                        bool nodeModules = false) {
  writeFile(dir + "/" + manifestAt, R"({"name": "nuvemo", "version": "0.3.0"})");
  writeFile(dir + "/hooks/hook.mjs", "export default {};\n");
  // Repository data is planted so the install test can prove that staging leaves .git behind.
  writeFile(dir + "/.git/HEAD", "ref: refs/heads/main\n");
  // A bundle that brings node_modules needs no npm run in the stage folder; leaving it out forces
  // the dependency step.
  if (nodeModules) writeFile(dir + "/node_modules/dep/index.js", "module.exports = 1;\n");
  return dir;
}

// gtest builds a new fixture for each test, so files do not carry over between them. The member
// order matters: home is initialised from sb, and envPath and stage from home.
struct KimiCode : ::testing::Test {
  NpmSandbox sb;
  std::string home = sb.path(".kimi-code");
  std::string envPath = home + "/nuvemo.env";
  std::string stage = home + "/nuvemo";

  // Runs Plan and then Commit, handing a planning error back as the result. Tests that look at the
  // plan itself call the two steps separately.
  base::Result<WriteResult> install(kimiCodeWriter& w, const std::string& configPath) {
    auto plan = w.Plan(kCtx, configPath);
    if (!plan) return base::fail(plan.error());
    return w.Commit(kCtx, &*plan, kParams);
  }
};

TEST_F(KimiCode, HomeResolution) {
  struct Case {
    const char* nuvcli;
    const char* kimi;
    std::string want;
  };
  // NUVCLI_KIMICODE_CONFIG_DIR beats KIMI_CODE_HOME, which beats .kimi-code in the home folder.
  // With "/n" and "/k" both set the answer is "/n", while an empty first variable counts as unset
  // and gives "/k".
  const Case cases[] = {
      {nullptr, nullptr, sb.path(".kimi-code")},
      {nullptr, "/k", "/k"},
      {"/n", "/k", "/n"},
      {"", "/k", "/k"},
  };
  for (const auto& c : cases) {
    // A null pointer must become nullopt and not an empty text, because an absent variable and an
    // empty one are separate cases in the table.
    sb.env.set("NUVCLI_KIMICODE_CONFIG_DIR", c.nuvcli ? std::optional<std::string>(c.nuvcli) : std::nullopt);
    sb.env.set("KIMI_CODE_HOME", c.kimi ? std::optional<std::string>(c.kimi) : std::nullopt);
    EXPECT_THAT(kimicodeHome(), Holds(c.want));
    EXPECT_THAT(kimicodeEnvPath(), Holds(c.want + "/nuvemo.env"));
    EXPECT_EQ(kimicodeStageDir(c.want), c.want + "/nuvemo");
  }
}

TEST_F(KimiCode, ManifestReading) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* version;  // "" = error
  };
  const Case cases[] = {
      {"top manifest",
       [](const std::string& d) { writeFile(d + "/kimi.plugin.json", R"({"name":"a","version":"1"})"); }, "1"},
      {"fallback manifest",
       [](const std::string& d) { writeFile(d + "/.kimi-plugin/plugin.json", R"({"name":"a","version":"2"})"); }, "2"},
      {"unparsable top, good fallback",
       [](const std::string& d) {
         // A lone brace is not valid JSON, so the reader has to go on to the fallback instead of
         // stopping at the first file's parse error.
         writeFile(d + "/kimi.plugin.json", "{");
         // This manifest has a version but no name, and reading it still succeeds.
         writeFile(d + "/.kimi-plugin/plugin.json", R"({"version":"3"})");
       },
       "3"},
      {"no manifest", [](const std::string& d) { fs::create_directories(d); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = sb.path(std::string("bundles/") + c.name);
    c.make(dir);
    auto m = readKimicodeManifest(dir);
    if (*c.version == '\0') {
      ASSERT_FALSE(m);
      EXPECT_NE(m.error().text().find(".kimi-plugin/plugin.json"), std::string::npos) << "the last failure";
    } else {
      ASSERT_TRUE(m) << m.error().text();
      EXPECT_EQ(m->version, c.version);
    }
  }
}

TEST_F(KimiCode, InstallFromNpmStagesTheBundle) {
  // The package lies in the sandbox registry and not yet under the npm root, so Commit must
  // install it globally before it can stage anything.
  writeBundle(sb.path("registry/@nuvemo/kimicode"));
  kimiCodeWriter w;
  auto plan = w.Plan(kCtx, envPath);
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_TRUE(plan->WillCreate);
  // Plan only announces the npm install. The home folder must still be absent afterwards, which
  // shows that planning has no effect on disk.
  EXPECT_EQ(plan->PreviewEntry->getString("pluginSource"), "<would npm install -g @nuvemo/kimicode at Commit>");
  EXPECT_EQ(plan->PreviewEntry->getString("registerHint"),
            "in Kimi Code, run `/plugins install " + stage + "` to finish registration");
  EXPECT_FALSE(fs::exists(home));

  auto r = w.Commit(kCtx, &*plan, kParams);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->WroteNewEntry);
  EXPECT_EQ(r->NextSteps,
            Lines{"in the Kimi Code TUI, run `/plugins install " + stage + "` to register (no headless install)"});
  auto body = buildEnvFileBody("kimicode", kParams);
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_EQ(readFile(envPath), *body);
  // The env file holds the agent token, so it and its folder are open to the owner only, while
  // staged plugin files keep ordinary read permissions.
  EXPECT_EQ(fileMode(envPath), 0600);
  EXPECT_EQ(fileMode(home), 0700);
  EXPECT_EQ(fileMode(stage + "/hooks/hook.mjs"), 0644);
  EXPECT_FALSE(fs::exists(stage + "/.git"));
  // Each log line is the working folder followed by the arguments. The global install runs from
  // the current folder, then the dependency install runs inside the stage, because this bundle
  // came without node_modules.
  EXPECT_EQ(sb.logLines("npm.log"), (Lines{fs::current_path().string() + " install -g @nuvemo/kimicode",
                                           stage + " install --omit=dev --no-audit --no-fund"}));
  EXPECT_EQ(sb.notices.str(), "Installing @nuvemo/kimicode from npm…\n");
  EXPECT_TRUE(w.Verify(kCtx, &*r));
  auto d = kimiCodeDetector().Detect(kCtx);
  EXPECT_TRUE(d.detection->installed);
  EXPECT_TRUE(d.detection->hasNuvemoEntry);

  // The npm package now lies under the root and carries node_modules: no install at all.
  writeBundle(sb.npmRoot + "/@nuvemo/kimicode", "kimi.plugin.json", true);
  // Without this the two runs of the first install would still be in the log, and the emptiness
  // check below would fail.
  sb.clearLogs();
  kimiCodeWriter again;
  auto second = install(again, envPath);
  ASSERT_TRUE(second) << second.error().text();
  // The env file from the first install is still there, so this Commit counts as an update.
  EXPECT_FALSE(second->WroteNewEntry);
  EXPECT_TRUE(sb.logLines("npm.log").empty());
  EXPECT_TRUE(fs::exists(stage + "/node_modules/dep/index.js"));
}

// A bundle folder given to the constructor replaces the npm package, so npm is needed for
// dependencies alone. Trouble there must end in a notice, with Commit still succeeding and the env
// file written.
TEST_F(KimiCode, DependencyProblemsOnlyWarn) {
  struct Case {
    const char* name;
    bool npm;
    const char* exit;
    std::string warning;
  };
  std::string src = sb.path("bundle");
  const Case cases[] = {
      {"no npm", false, "0",
       "warning: npm not found; " + stage +
           "/node_modules not installed — run `npm install --omit=dev` there manually so the plugin hooks resolve\n"},
      {"npm fails", true, "5",
       "warning: npm install in " + stage +
           " failed (exit status 5); run it manually so the plugin hooks resolve: npm says: installing install "
           "--omit=dev --no-audit --no-fund\nnpm warns on stderr\n"},
  };
  writeBundle(src);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases write into the fixture's single notice buffer, and the comparison is exact, so
    // the text of the previous case has to go first.
    sb.notices.str("");
    sb.withNpm(c.npm);
    sb.env.set("FAKE_NPM_EXIT", c.exit);
    kimiCodeWriter w(src);
    auto r = install(w, envPath);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(sb.notices.str(), c.warning);
    EXPECT_TRUE(fs::exists(envPath));
  }
}

// The bundle source is resolved in Commit and not in Plan, so planning succeeds in all these cases
// and the error appears one step later.
TEST_F(KimiCode, CommitFailures) {
  struct Case {
    const char* name;
    std::function<void(NpmSandbox&)> setup;
    const char* type;
    const char* message;
    const char* hint;
  };
  const Case cases[] = {
      {"no npm, no override", [](NpmSandbox& b) { b.withNpm(false); }, "io",
       "resolve-plugin-source failed on @nuvemo/kimicode: npm not found on PATH — install Node 18+ from nodejs.org "
       "or your package manager, then retry: exec: \"npm\": executable file not found in $PATH",
       "ensure `npm` is on your PATH and you can reach the public npm registry, or set NUVCLI_KIMICODE_PLUGIN_SOURCE "
       "to the bundle directory"},
      {"package without manifest",
       [](NpmSandbox& b) { writeFile(b.path("registry/@nuvemo/kimicode/README.md"), "no manifest\n"); }, "io",
       "resolve-plugin-source failed on @nuvemo/kimicode: after `npm install -g @nuvemo/kimicode`, the package is "
       "still not resolvable via `npm root -g`; check npm's global prefix",
       nullptr},
      {"override is a file",
       [](NpmSandbox& b) {
         writeFile(b.path("bundle.tgz"), "x");
         b.env.set("NUVCLI_KIMICODE_PLUGIN_SOURCE", b.path("bundle.tgz"));
       },
       "invalid_args", "plugin bundle source $HOME/bundle.tgz is not a directory", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A sandbox for each case keeps a hidden npm or a source override from leaking into the next
    // one.
    NpmSandbox box;
    std::string env = box.path(".kimi-code/nuvemo.env");
    writeFile(env, "NUVEMO_AGENT_TOKEN=nvt_previous\n", 0600);
    c.setup(box);
    kimiCodeWriter w;
    auto plan = w.Plan(kCtx, env);
    ASSERT_TRUE(plan) << plan.error().text();
    auto r = w.Commit(kCtx, &*plan, kParams);
    ASSERT_FALSE(r);
    auto ce = cliErr(r.error());
    EXPECT_EQ(ce.type, c.type);
    // The sandbox folder is not known when the table is built, so the expected text carries $HOME
    // and is completed here.
    EXPECT_EQ(ce.message, base::replaceAll(c.message, "$HOME", box.dir.str()));
    if (c.hint != nullptr) {
      EXPECT_EQ(ce.hint, c.hint);
    }
    EXPECT_EQ(readFile(env), "NUVEMO_AGENT_TOKEN=nvt_previous\n") << "the old env file stays";
    // No stage folder may appear either: the source has to be resolved before Commit touches its
    // outputs.
    EXPECT_FALSE(fs::exists(box.path(".kimi-code/nuvemo")));
  }
}

TEST_F(KimiCode, VerifyAndDetectNeedTheStagedManifest) {
  // Only the fallback manifest: accepted from the npm root, but not a staged bundle.
  writeBundle(sb.npmRoot + "/@nuvemo/kimicode", ".kimi-plugin/plugin.json", true);
  kimiCodeWriter w;
  auto r = install(w, envPath);
  ASSERT_TRUE(r) << r.error().text();
  auto st = w.Verify(kCtx, &*r);
  // Commit succeeded, yet Verify fails, because it wants kimi.plugin.json at the top of the stage
  // and does not accept the fallback location.
  ASSERT_FALSE(st);
  EXPECT_EQ(cliErr(st.error()).message,
            "verify failed on " + stage + "/kimi.plugin.json: staged bundle manifest missing after Commit");
  EXPECT_FALSE(kimiCodeDetector().Detect(kCtx).detection->hasNuvemoEntry);

  // An empty object is enough here: neither Verify nor the detector asks for a name or version in
  // the staged manifest.
  writeFile(stage + "/kimi.plugin.json", "{}");
  EXPECT_TRUE(w.Verify(kCtx, &*r));
  EXPECT_TRUE(kimiCodeDetector().Detect(kCtx).detection->hasNuvemoEntry);
  // An agent id without a token does not count as an installed entry, even with the bundle in
  // place.
  writeFile(envPath, "NUVEMO_AGENT_ID=agt_k\n", 0600);
  EXPECT_EQ(cliErr(w.Verify(kCtx, &*r).error()).message,
            "verify failed on " + envPath + ": nuvemo.env has no agent token");
  EXPECT_FALSE(kimiCodeDetector().Detect(kCtx).detection->hasNuvemoEntry);
  EXPECT_EQ(opOf(kimiCodeWriter().Plan(kCtx, "").error()), "");
  EXPECT_EQ(cliErr(kimiCodeWriter().Plan(kCtx, "").error()).message, "configPath is required");
}

TEST_F(KimiCode, Remove) {
  kimiCodeWriter w(writeBundle(sb.path("bundle"), "kimi.plugin.json", true));
  ASSERT_TRUE(install(w, envPath));
  // The text is read before removal because the file is gone afterwards. It proves that a token
  // was there, which gives the check for a left-over copy its meaning.
  std::string written = readFile(envPath);
  auto removed = w.Remove(kCtx, envPath);
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_TRUE(removed->Removed);
  EXPECT_EQ(removed->BackupPath, "");
  EXPECT_FALSE(fs::exists(envPath + "-bak")) << "no copy of the token stays behind";
  EXPECT_TRUE(written.find("NUVEMO_AGENT_TOKEN=") != std::string::npos);
  EXPECT_FALSE(fs::exists(envPath));
  EXPECT_FALSE(fs::exists(stage));
  // Removing twice is no error: the second call succeeds and reports that nothing was removed.
  auto again = w.Remove(kCtx, envPath);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->Removed);
  EXPECT_EQ(w.UninstallNextSteps(),
            Lines{"If Kimi Code still lists Nuvemo, run `/plugins remove nuvemo` in its TUI to unregister the managed "
                  "plugin entry."});
}

}  // namespace
}  // namespace nuvemo::plugin
