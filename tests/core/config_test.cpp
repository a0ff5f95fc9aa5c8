#include "core/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_env.h"

namespace nuvemo::core {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// A sandbox: HOME and the XDG variables inside a temp dir, every NUVCLI_* override unset.
struct Sandbox {
  TempDir dir;
  ScopedEnv env;
  Sandbox() {
    env.set("HOME", dir.str());
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "NUVCLI_API_BASE_URL", "NUVCLI_TIMEOUT",
                          "NUVCLI_SKILL_HUB_BASE_URL", "NUVCLI_SKILL_AGENTS", "NUVCLI_SKILL_LOGIN_PROMPT"}) {
      env.set(v, std::nullopt);
    }
  }
  std::string configFile() const { return dir.str() + "/.config/nuvcli/config.yaml"; }
  void writeConfig(const std::string& text) { testing::writeFile(configFile(), text); }
};

TEST(PathsTest, XdgVariablesCountOnlyWhenAbsolute) {
  struct Case {
    std::optional<std::string> xdg;
    std::string wantSuffix;  // relative to HOME unless absolute
  } cases[] = {
      {std::nullopt, "/.config/nuvcli"}, {"", "/.config/nuvcli"},      {"relative/dir", "/.config/nuvcli"},
      {"/tmp/x", "/tmp/x/nuvcli"},       {"/tmp/x/", "/tmp/x/nuvcli"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    sb.env.set("XDG_CONFIG_HOME", c.xdg);
    auto p = DefaultPaths();
    ASSERT_TRUE(p);
    std::string want = c.wantSuffix.starts_with("/tmp") ? c.wantSuffix : sb.dir.str() + c.wantSuffix;
    EXPECT_EQ(p->configDir, want) << (c.xdg ? *c.xdg : "<unset>");
  }
}

TEST(PathsTest, DataCacheAndDerivedFiles) {
  Sandbox sb;
  sb.env.set("XDG_DATA_HOME", "/srv/data");
  auto p = DefaultPaths();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->dataDir, "/srv/data/nuvcli");
  EXPECT_EQ(p->cacheDir, sb.dir.str() + "/.cache/nuvcli");
  EXPECT_EQ(p->ConfigFile(), sb.dir.str() + "/.config/nuvcli/config.yaml");
  EXPECT_EQ(p->AccountFile(), sb.dir.str() + "/.config/nuvcli/account.json");
  EXPECT_EQ(p->CredentialsFile(), "/srv/data/nuvcli/credentials.json");
  EXPECT_EQ(p->DeviceSessionFile(), "/srv/data/nuvcli/device-session.json");
  EXPECT_EQ(p->LogFile(), "/srv/data/nuvcli/nuvcli.log");
}

TEST(PathsTest, NoHomeFallsBackToWorkingDirectory) {
  Sandbox sb;
  sb.env.set("HOME", "");
  auto p = DefaultPaths();
  ASSERT_TRUE(p);
  // With $HOME empty the password database may still know a home; either way the rule holds.
  EXPECT_TRUE(p->configDir.ends_with(".config/nuvcli")) << p->configDir;
}

TEST(ConfigTest, DefaultsWithoutAnyFile) {
  Sandbox sb;
  auto cfg = LoadConfig("");
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_EQ(cfg->apiBaseURL, "https://api.nuvemo.com");
  EXPECT_EQ(cfg->skill.hubBaseURL, "https://hub.nuvemo.com");
  EXPECT_EQ(cfg->timeout, std::chrono::seconds(60));
  EXPECT_EQ(cfg->skill.loginPrompt, "pending");
  EXPECT_TRUE(cfg->skill.agents.empty());
  ASSERT_TRUE(cfg->paths);
  EXPECT_EQ(cfg->ConfigPath(), sb.configFile());
}

TEST(ConfigTest, EnvironmentOverFileOverDefault) {
  Sandbox sb;
  sb.writeConfig(
      "API_BASE_URL: '  http://file.example:8080 '\n"
      "timeout: 90s\n"
      "skill:\n"
      "    hub_base_url: https://hub.file.example\n"
      "    agents: [codex, claude-code]\n");
  auto fromFile = LoadConfig("");
  ASSERT_TRUE(fromFile) << fromFile.error().text();
  EXPECT_EQ(fromFile->apiBaseURL, "http://file.example:8080");  // keys ignore case, value trimmed
  EXPECT_EQ(fromFile->timeout, std::chrono::seconds(90));
  EXPECT_EQ(fromFile->skill.hubBaseURL, "https://hub.file.example");
  EXPECT_EQ(fromFile->skill.agents, (std::vector<std::string>{"codex", "claude-code"}));
  EXPECT_EQ(fromFile->skill.loginPrompt, "pending");

  sb.env.set("NUVCLI_API_BASE_URL", "https://env.example");
  sb.env.set("NUVCLI_TIMEOUT", "2m");
  sb.env.set("NUVCLI_SKILL_AGENTS", " hermes  tansy ");
  sb.env.set("NUVCLI_SKILL_LOGIN_PROMPT", "done");
  sb.env.set("NUVCLI_SKILL_HUB_BASE_URL", "");  // an empty variable does not override
  auto fromEnv = LoadConfig("");
  ASSERT_TRUE(fromEnv) << fromEnv.error().text();
  EXPECT_EQ(fromEnv->apiBaseURL, "https://env.example");
  EXPECT_EQ(fromEnv->timeout, std::chrono::minutes(2));
  EXPECT_EQ(fromEnv->skill.agents, (std::vector<std::string>{"hermes", "tansy"}));
  EXPECT_EQ(fromEnv->skill.loginPrompt, "done");
  EXPECT_EQ(fromEnv->skill.hubBaseURL, "https://hub.file.example");
}

TEST(ConfigTest, ValidationMessages) {
  struct Case {
    std::string url;
    std::string want;
  } cases[] = {
      {"",
       "invalid config: Key: 'Config.APIBaseURL' Error:Field validation for 'APIBaseURL' failed on the "
       "'required' tag"},
      {"   ",
       "invalid config: Key: 'Config.APIBaseURL' Error:Field validation for 'APIBaseURL' failed on the "
       "'required' tag"},
      {"not a url",
       "invalid config: Key: 'Config.APIBaseURL' Error:Field validation for 'APIBaseURL' failed on "
       "the 'url' tag"},
      {"http://a b",
       "invalid config: Key: 'Config.APIBaseURL' Error:Field validation for 'APIBaseURL' failed on "
       "the 'url' tag"},
      {"ftp://files.example", "invalid api_base_url scheme \"ftp\" (want http or https)"},
      {"HTTPS://x.example", ""},
      {"file:/etc/passwd", "invalid api_base_url scheme \"file\" (want http or https)"},
      {"http:#frag", "invalid api_base_url \"http:#frag\": missing host"},
      {"https:opaque", "invalid api_base_url \"https:opaque\": missing host"},
      {"http://127.0.0.1:8080/api", ""},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    sb.writeConfig("api_base_url: \"" + c.url + "\"\n");
    auto cfg = LoadConfig("");
    if (c.want.empty()) {
      EXPECT_TRUE(cfg) << c.url << ": " << cfg.error().text();
    } else {
      ASSERT_FALSE(cfg) << c.url;
      EXPECT_EQ(cfg.error().text(), c.want);
    }
  }
}

TEST(ConfigTest, TimeoutMustBeADuration) {
  struct Case {
    std::string env;
    std::string want;
  } cases[] = {
      {"30", "invalid timeout \"30\": time: missing unit in duration \"30\""},
      {"abc", "invalid timeout \"abc\": time: invalid duration \"abc\""},
      {"5x", "invalid timeout \"5x\": time: unknown unit \"x\" in duration \"5x\""},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    sb.env.set("NUVCLI_TIMEOUT", c.env);
    auto cfg = LoadConfig("");
    ASSERT_FALSE(cfg) << c.env;
    EXPECT_EQ(cfg.error().text(), c.want);
  }
  Sandbox sb;
  sb.writeConfig("timeout: 30\n");  // a YAML number is read as its text
  auto cfg = LoadConfig("");
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().text(), "invalid timeout \"30\": time: missing unit in duration \"30\"");
}

TEST(ConfigTest, FileErrors) {
  Sandbox sb;
  // A given path that does not exist is ignored, like the default one.
  auto missing = LoadConfig(sb.dir.str() + "/nope.yaml");
  EXPECT_TRUE(missing);

  std::string txt = sb.dir.str() + "/settings.txt";
  auto unsupported = LoadConfig(txt);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().text(), "read config " + txt + ": Unsupported Config Type \"txt\"");

  sb.writeConfig("api_base_url: [unclosed\n");
  auto malformed = LoadConfig("");
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(
      malformed.error().text().starts_with("read config " + sb.configFile() + ": While parsing config: yaml: line "))
      << malformed.error().text();

  sb.writeConfig("- a\n- b\n");
  auto list = LoadConfig("");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().text(), "read config " + sb.configFile() +
                                     ": While parsing config: yaml: unmarshal errors:\n  line 1: cannot unmarshal "
                                     "!!seq into map[string]interface {}");
}

TEST(ConfigTest, JsonAndTomlFilesByExtension) {
  Sandbox sb;
  std::string json = sb.dir.str() + "/c.json";
  testing::writeFile(json, R"({"api_base_url": "https://json.example", "skill": {"agents": ["a"]}})");
  auto j = LoadConfig(json);
  ASSERT_TRUE(j) << j.error().text();
  EXPECT_EQ(j->apiBaseURL, "https://json.example");
  EXPECT_EQ(j->skill.agents, std::vector<std::string>{"a"});

  std::string toml = sb.dir.str() + "/c.toml";
  testing::writeFile(toml, "api_base_url = \"https://toml.example\"\n[skill]\nlogin_prompt = \"never\"\n");
  auto t = LoadConfig(toml);
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->apiBaseURL, "https://toml.example");
  EXPECT_EQ(t->skill.loginPrompt, "never");
}

TEST(ConfigTest, EnsureDirsCreatesPrivateDirectoriesAndKeepsExistingModes) {
  Sandbox sb;
  testing::writeFile(sb.dir.str() + "/.cache/keep", "");
  ::chmod((sb.dir.str() + "/.cache").c_str(), 0755);
  auto cfg = LoadConfig("");
  ASSERT_TRUE(cfg);
  ASSERT_TRUE(cfg->EnsureDirs());
  EXPECT_EQ(testing::fileMode(cfg->paths->configDir), 0700);
  EXPECT_EQ(testing::fileMode(cfg->paths->dataDir), 0700);
  EXPECT_EQ(testing::fileMode(sb.dir.str() + "/.cache"), 0755);

  // A file where a directory belongs stops at the first failure with the directory named.
  Sandbox blocked;
  testing::writeFile(blocked.dir.str() + "/.config", "not a dir");
  Config cfg2;
  cfg2.paths = std::make_shared<Paths>(DefaultPaths().value());
  auto st = cfg2.EnsureDirs();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(),
            "mkdir " + blocked.dir.str() + "/.config/nuvcli: mkdir " + blocked.dir.str() + "/.config: not a directory");
}

TEST(ConfigTest, SaveSkillConfigKeepsOtherKeys) {
  Sandbox sb;
  sb.writeConfig("api_base_url: https://kept.example\ntimeout: 30s\nextra:\n    count: 3\ngone: ~\nempty: {}\n");
  ::chmod(sb.configFile().c_str(), 0600);
  auto cfg = LoadConfig("");
  ASSERT_TRUE(cfg) << cfg.error().text();
  cfg->skill.agents = {"codex", "hermes"};
  cfg->skill.loginPrompt = "done";
  ASSERT_TRUE(cfg->SaveSkillConfig());
  EXPECT_EQ(testing::readFile(sb.configFile()),
            "api_base_url: https://kept.example\n"
            "extra:\n"
            "    count: 3\n"
            "skill:\n"
            "    agents:\n"
            "        - codex\n"
            "        - hermes\n"
            "    hub_base_url: https://hub.nuvemo.com\n"
            "    login_prompt: done\n"
            "timeout: 30s\n");
  EXPECT_EQ(testing::fileMode(sb.configFile()), 0600);
  auto again = LoadConfig("");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->skill.agents, (std::vector<std::string>{"codex", "hermes"}));
  EXPECT_EQ(again->skill.loginPrompt, "done");

  Sandbox fresh;
  auto cfg2 = LoadConfig("");
  ASSERT_TRUE(cfg2);
  ASSERT_TRUE(cfg2->SaveSkillConfig());
  EXPECT_EQ(testing::fileMode(fresh.configFile()), 0644);
  EXPECT_EQ(testing::readFile(fresh.configFile()),
            "skill:\n    agents: []\n    hub_base_url: https://hub.nuvemo.com\n    login_prompt: pending\n");
}

}  // namespace
}  // namespace nuvemo::core
