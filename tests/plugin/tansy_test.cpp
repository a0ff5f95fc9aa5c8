/*
 * Checks how the Tansy writer and detector treat a config.json and the plugin folder beside it, in
 * a sandboxed home. An install puts the plugin's files under plugins/ first and then merges its
 * keys into the config; the tests for failed installs depend on that order. Verify takes the
 * result an install returned, while Remove is given only the config's path and also looks for the
 * folder. Configs are compared as parsed JSON, except where the bytes themselves must be
 * unchanged.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "codec/json.h"
#include "host_home.h"
#include "plugin/embedded_assets.h"
#include "plugin/hosts/tansy.h"
#include "support/holds.h"

namespace nuvemo::plugin {
namespace {

using codec::Value;
using nuvemo::testing::fileMode;
using nuvemo::testing::Holds;
using testutil::cliErr;
using testutil::opOf;

const WriteParams kParams{"agt_7", "nvt_tansy123", "https://api.test/api/v1"};
// Spliced into larger documents as the expected entry. The first three values come from kParams,
// with the server's address taken over unchanged; the last two do not depend on the parameters.
const std::string kEntry =
    R"({"api_base": "https://api.test/api/v1", "agent_id": "agt_7", "agent_token": "nvt_tansy123",
        "flush_every_turns": 1, "timeout_s": 30})";

// A text that does not parse is reported here and then stands as an empty Value, so the caller's
// comparison can go on instead of reading a result that is not there.
Value json(const std::string& text) {
  auto v = codec::parseJSON(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value();
}

struct TansyHomeDir : testutil::HostHome<tansyWriter> {
  TansyHomeDir() : HostHome("NUVCLI_TANSY_CONFIG_DIR", "tansy-home", "config.json", {"NUVCLI_TANSY_CMD"}, kParams) {}
};

TEST(TansyInstall, SetsItsKeysAndKeepsTheRest) {
  struct Case {
    std::string name;
    std::optional<std::string> before;
    std::string after;
  };
  // Every occurrence of the plugin's name leaves plugins.disabled, while the order and odd
  // elements such as the number 3 stay. Neighbouring keys are kept, like max_items and the "web"
  // settings, but the plugin's own entry is replaced and not merged: its old "extra" key is gone.
  const Case cases[] = {
      {"missing file", std::nullopt,
       R"({"memory": {"backend": "nuvemo"}, "plugins": {"config": {"nuvemo-memory": )" + kEntry + "}}}"},
      {"disabled twice among others",
       R"({"plugins": {"disabled": ["nuvemo-memory", "web", 3, "nuvemo-memory"], "config": {"web": {"x": 1}}}})",
       R"({"memory": {"backend": "nuvemo"}, "plugins": {"disabled": ["web", 3],
           "config": {"web": {"x": 1}, "nuvemo-memory": )" +
           kEntry + "}}}"},
      {"disabled without it", R"({"plugins": {"disabled": ["web"]}})",
       R"({"memory": {"backend": "nuvemo"}, "plugins": {"disabled": ["web"], "config": {"nuvemo-memory": )" + kEntry +
           "}}}"},
      {"another backend", R"({"memory": {"backend": "local", "max_items": 50}, "theme": "dark"})",
       R"({"memory": {"backend": "nuvemo", "max_items": 50}, "theme": "dark",
           "plugins": {"config": {"nuvemo-memory": )" +
           kEntry + "}}}"},
      {"earlier entry replaced whole",
       R"({"plugins": {"config": {"nuvemo-memory": {"agent_token": "old", "extra": true}}}})",
       R"({"memory": {"backend": "nuvemo"}, "plugins": {"config": {"nuvemo-memory": )" + kEntry + "}}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TansyHomeDir t;
    if (c.before) writeFile(t.config, *c.before, 0644);
    auto res = t.install();
    ASSERT_TRUE(res.has_value()) << res.error().text();
    EXPECT_EQ(json(readFile(t.config)), json(c.after));
    EXPECT_EQ(fileMode(t.config), 0600);  // it holds the token now
    // With no file before the install there is nothing to save, and the path is then empty instead
    // of naming a backup that does not exist.
    EXPECT_EQ(res->BackupPath, c.before ? t.config + "-bak" : "");
    if (c.before) {
      EXPECT_EQ(readFile(t.config + "-bak"), *c.before);
    }
    for (const auto& f : embeddedFiles("tansy")) {
      std::string path = t.home + "/plugins/" + std::string(f.path);
      EXPECT_EQ(readFile(path), f.bytes) << path;
      EXPECT_EQ(fileMode(path), 0644) << path;
    }
    tansyWriter w;
    EXPECT_TRUE(w.Verify(kCtx, &*res).has_value());
  }
}

TEST(TansyInstall, ShapeCollisionsLeaveTheConfigAsItWas) {
  struct Case {
    std::string config;
    std::string cause;
  };
  const Case cases[] = {
      {R"({"plugins": {"disabled": "nuvemo-memory"}})",
       "config has plugins.disabled with type string; expected an array"},
      {R"({"memory": "local"})", "config has plugins.memory with type string; expected an object"},
      {R"({"plugins": {"config": []}})", "config has plugins.config with type array; expected an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    TansyHomeDir t;
    writeFile(t.config, c.config, 0644);
    auto res = t.install();
    ASSERT_FALSE(res.has_value());
    auto ce = cliErr(res.error());
    EXPECT_EQ(ce.type, "invalid_args");
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with this text; what follows it is left open.
    EXPECT_EQ(
        ce.message.rfind("config at " + t.config + " has a shape collision under memory.*/plugins.*: " + c.cause, 0),
        0u)
        << ce.message;
    EXPECT_EQ(ce.hint,
              "Fix the config file's shape manually (a memory.* or plugins.* path collides with an unexpected "
              "non-object value), then retry install");
    EXPECT_EQ(readFile(t.config), c.config);
    // A rewrite would have set 0600, as a successful install does, so the old mode confirms that
    // the file was not replaced. The plugin folder was written before the collision was met and
    // stays behind.
    EXPECT_EQ(fileMode(t.config), 0644);
    EXPECT_TRUE(fs::exists(t.home + "/plugins/nuvemo-memory/tansy-plugin.toml"));
  }
}

TEST(TansyInstall, UnreadableShapesFailBeforeAnythingIsWritten) {
  {
    TansyHomeDir t;
    writeFile(t.config, "{not json", 0644);
    tansyWriter w;
    auto plan = w.Plan(kCtx, t.config);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(opOf(plan.error()), "parse-json");
  }
  {
    TansyHomeDir t;
    // A plain file takes the name the plugin folder needs, so creating the folder fails. That
    // comes before the config step, which is why no config.json appears.
    writeFile(t.home + "/plugins/nuvemo-memory", "a file", 0644);
    auto res = t.install();
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(opOf(res.error()), "mkdir-plugin");
    EXPECT_FALSE(fs::exists(t.config));
  }
}

TEST(TansyVerify, FailsWithoutTheManifest) {
  TansyHomeDir t;
  t.expectVerifyFailsWithout("plugins/nuvemo-memory/tansy-plugin.toml",
                             "backend not installed: plugins/nuvemo-memory or memory.backend=nuvemo missing");
}

TEST(TansyRemove, DeletesOnlyWhatItOwns) {
  TansyHomeDir t;
  // The install takes the plugin's name out of the disabled list and Remove does not put it back,
  // so the list ends empty. plugins itself stays because the user had it; only the config object
  // inside was added.
  writeFile(t.config,
            R"({"memory": {"backend": "local", "max_items": 50}, "plugins": {"disabled": ["nuvemo-memory"]}})");
  ASSERT_TRUE(t.install().has_value());
  tansyWriter w;
  auto res = w.Remove(kCtx, t.config);
  ASSERT_TRUE(res.has_value());
  EXPECT_TRUE(res->Removed);
  // The user's backend comes back; the plugin settings object the install added goes.
  EXPECT_EQ(json(readFile(t.config)),
            json(R"({"memory": {"backend": "local", "max_items": 50}, "plugins": {"disabled": []}})"));
  EXPECT_FALSE(fs::exists(t.home + "/plugins/nuvemo-memory"));

  // Nothing left: nothing written.
  auto again = w.Remove(kCtx, t.config);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->Removed);

  // Another backend is never touched; a leftover folder alone still counts.
  writeFile(t.config, R"({"memory": {"backend": "local"}})");
  writeFile(t.home + "/plugins/nuvemo-memory/tansy-plugin.toml", "id = 'x'\n");
  res = w.Remove(kCtx, t.config);
  ASSERT_TRUE(res.has_value());
  EXPECT_TRUE(res->Removed);
  EXPECT_EQ(json(readFile(t.config)), json(R"({"memory": {"backend": "local"}})"));
  EXPECT_FALSE(fs::exists(t.home + "/plugins/nuvemo-memory"));
}

TEST(TansyInstall, LinkedConfigStaysALinkAndThePluginStaysInTheHome) {
  TansyHomeDir t;
  const std::string before = R"({"theme": "dark"})";
  std::string real = t.linkConfig("tansy.json", before);
  ASSERT_NO_FATAL_FAILURE(t.expectInstalledThroughLink(t.install(), real));
  EXPECT_EQ(json(readFile(real)), json(R"({"theme": "dark", "memory": {"backend": "nuvemo"},
                                             "plugins": {"config": {"nuvemo-memory": )" +
                                       kEntry + "}}}"));
  EXPECT_EQ(fileMode(real), 0600);
  // The backup lies beside the real file, whereas the plugin folder follows the home and must not
  // appear in dotfiles.
  EXPECT_EQ(readFile(real + "-bak"), before);
  EXPECT_FALSE(fs::exists(t.sb.path("dotfiles/plugins")));
  EXPECT_TRUE(fs::is_directory(t.home + "/plugins/nuvemo-memory"));

  ASSERT_NO_FATAL_FAILURE(t.expectRemovedThroughLink());
  Value left = json(readFile(real));
  EXPECT_EQ(left.getString("theme"), "dark");
  const Value* memory = left.find("memory");
  EXPECT_TRUE(memory == nullptr || memory->find("backend") == nullptr) << readFile(real);
}

TEST(TansyDetect, HomeFromTheVariableEvenWhenMissing) {
  TansyHomeDir t;
  tansyDetector d;
  auto out = d.Detect(kCtx);
  ASSERT_TRUE(out.detection.has_value());
  // No install has run yet; the existing home folder is enough for installed. With a missing
  // folder installed turns false, though configPath still follows the variable, and a command that
  // can be run makes it true again.
  EXPECT_TRUE(out.detection->installed);
  EXPECT_EQ(out.detection->configPath, t.config);
  ASSERT_TRUE(t.install().has_value());
  EXPECT_TRUE(d.Detect(kCtx).detection->hasNuvemoEntry);

  t.sb.env.set("NUVCLI_TANSY_CONFIG_DIR", t.sb.path("missing"));
  out = d.Detect(kCtx);
  EXPECT_EQ(out.detection->configPath, t.sb.path("missing") + "/config.json");
  EXPECT_FALSE(out.detection->installed);
  t.sb.env.set("NUVCLI_TANSY_CMD", std::string(NUVEMO_SOURCE_DIR) + "/tests/fakes/hermes");  // any executable
  EXPECT_TRUE(d.Detect(kCtx).detection->installed);

  // With the variable unset, the home falls back to .tansy in the user's home folder, which is the
  // sandbox here.
  t.sb.env.set("NUVCLI_TANSY_CONFIG_DIR", std::nullopt);
  EXPECT_THAT(TansyHome(), Holds(t.sb.path(".tansy")));
}

}  // namespace
}  // namespace nuvemo::plugin
