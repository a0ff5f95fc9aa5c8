// What the person at the terminal reads when something is off: parser errors in the
// program's own words with the nearest command or flag, configuration errors that name
// the variable at fault, help pages that list what a command accepts, and dry runs that
// say nothing changed.
#include <gtest/gtest.h>

#include "codec/json.h"
#include "support/test_env.h"

using nuvemo::codec::Value;
using nuvemo::testing::runHelper;
using nuvemo::testing::RunResult;
using nuvemo::testing::TempDir;

namespace {

// A parse failure is recorded with both output streams and yields an empty value, so the caller
// carries on to its own check for the "error" member.
Value envelope(const RunResult& r) {
  auto v = nuvemo::codec::parseJSON(r.out);
  EXPECT_TRUE(v.has_value()) << r.out << r.err;
  return v ? *v : Value();
}

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Each bad command line must exit with 2 and report the same error type and hint; only the message
// differs from case to case.
TEST(Messages, ParserErrorsSayWhatWasMeantInPlainWords) {
  TempDir home;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The wording depends on what the flag accepts: --jobs also offers "auto", --limit does not. A
  // number with a leading space is refused as malformed, while twenty nines are well formed but
  // out of range. A flag with a short form is named by both spellings, and "help" speaks of a
  // topic instead of a command.
  const Case cases[] = {
      {{"plugin", "instal", "codex"},
       "unknown command \"instal\" for \"nuvemo-desktop-helper plugin\" (did you mean install?)"},
      {{"plugn"}, "unknown command \"plugn\" for \"nuvemo-desktop-helper\" (did you mean plugin?)"},
      {{"import", "conversation"},
       "unknown command \"conversation\" for \"nuvemo-desktop-helper import\" (did you mean conversations?)"},
      {{"plugin", "install", "codex", "--dry-rn"}, "unknown flag: --dry-rn (did you mean --dry-run?)"},
      {{"plugin", "list", "--form", "json"}, "unknown flag: --form (did you mean --format?)"},
      {{"help", "plugn"}, "unknown help topic \"plugn\" (did you mean plugin?)"},
      {{"import", "conversations", "run", "--jobs", "abc"},
       "invalid argument \"abc\" for \"--jobs\" flag: want auto or a whole number, such as 4"},
      {{"import", "conversations", "run", "--jobs", "99999999999999999999"},
       "invalid argument \"99999999999999999999\" for \"--jobs\" flag: number out of range"},
      {{"import", "conversations", "scan", "--limit", " 3"},
       "invalid argument \" 3\" for \"--limit\" flag: want a whole number, such as 4"},
      {{"-v=x", "plugin"}, "invalid argument \"x\" for \"-v, --verbose\" flag: want a whole number, such as 4"},
      {{"--no-prompt=maybe", "plugin"}, "invalid argument \"maybe\" for \"--no-prompt\" flag: want true or false"},
      // Nothing close: no suggestion.
      {{"nosuchcmd"}, "unknown command \"nosuchcmd\" for \"nuvemo-desktop-helper\""},
      {{"--bogus"}, "unknown flag: --bogus"},
  };
  for (const auto& c : cases) {
    RunResult r = runHelper(c.args, home.str());
    EXPECT_EQ(r.exitCode, 2) << c.message;
    Value env = envelope(r);
    const Value* err = env.find("error");
    // Stops the test before the pointer is used, which also ends the remaining cases.
    ASSERT_NE(err, nullptr) << r.out;
    EXPECT_EQ(err->getString("type"), "invalid_args");
    EXPECT_EQ(err->getString("message"), c.message);
    EXPECT_EQ(err->getString("hint"), "Run `nuvemo-desktop-helper --help` for usage");
  }
}

// Help pages are checked for the entries they must list, not compared whole, so other wording can
// change freely.
TEST(Messages, HelpListsPlatformsEnvironmentAndExitCodes) {
  TempDir home;
  const std::string platforms[] = {"claude-code", "claude-desktop", "codex",    "cursor",   "devin", "dsh",
                                   "hermes",      "kimicode",       "openclaw", "opencode", "tansy", "workbuddy"};
  for (const char* verb : {"install", "uninstall"}) {
    RunResult r = runHelper({"plugin", verb, "--help"}, home.str());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    size_t section = r.out.find("\nPlatforms:\n");
    ASSERT_NE(section, std::string::npos) << r.out;
    // The search starts at the Platforms heading, and each name must open an indented row and be
    // followed by a space, so a mention earlier on the page or inside a longer name does not
    // count.
    for (const auto& p : platforms) EXPECT_TRUE(has(r.out.substr(section), "\n  " + p + " ")) << verb << " " << p;
    // This is the longest platform name, so exactly two spaces separate it from its title and the
    // row also pins the column width.
    EXPECT_TRUE(has(r.out, "  claude-desktop  Claude Desktop\n")) << r.out;
  }
  // Reached through "help" instead of the --help flag. The page must give the backup suffix as
  // "-bak" and nowhere as ".bak".
  RunResult uninstall = runHelper({"help", "plugin", "uninstall"}, home.str());
  EXPECT_TRUE(has(uninstall.out, "(with a -bak backup)")) << uninstall.out;
  EXPECT_FALSE(has(uninstall.out, ".bak")) << uninstall.out;

  RunResult root = runHelper({"--help"}, home.str());
  size_t envAt = root.out.find("\nEnvironment:\n");
  size_t codesAt = root.out.find("\nExit Codes:\n");
  ASSERT_NE(envAt, std::string::npos) << root.out;
  ASSERT_NE(codesAt, std::string::npos) << root.out;
  // The slice needs Environment to come before Exit Codes; in the other order the unsigned length
  // would wrap and the slice would run to the end of the page.
  std::string envSection = root.out.substr(envAt, codesAt - envAt);
  for (const char* word : {"NUVCLI_API_KEY", "NUVCLI_API_BASE_URL", "XDG_CONFIG_HOME", "config.yaml", "--config"}) {
    EXPECT_TRUE(has(envSection, word)) << word << "\n" << envSection;
  }
  // The newline and the spaces on both sides keep "0" from being found inside "130".
  for (const char* code : {"\n  0  ", "\n  2  ", "\n  3  ", "\n  4  ", "\n  5  ", "\n  130  "}) {
    EXPECT_TRUE(has(root.out.substr(codesAt), code)) << code;
  }
  // Subcommand pages keep to their own sections.
  RunResult list = runHelper({"plugin", "list", "--help"}, home.str());
  EXPECT_FALSE(has(list.out, "Environment:")) << list.out;
}

TEST(Messages, BadConfigurationFromTheEnvironmentNamesTheVariable) {
  TempDir home;
  struct Case {
    std::string var, value, cause;
  };
  // The cases fail at different steps. The first address has no scheme and fails the URL check,
  // the second is a proper URL whose scheme is not accepted, and the third is a timeout that does
  // not parse as a duration.
  const Case cases[] = {
      {"NUVCLI_API_BASE_URL", "127.0.0.1:53891",
       "invalid config: Key: 'Config.APIBaseURL' Error:Field validation for 'APIBaseURL' failed on the 'url' tag"},
      {"NUVCLI_API_BASE_URL", "ftp://example.test", "invalid api_base_url scheme \"ftp\" (want http or https)"},
      {"NUVCLI_TIMEOUT", "fast", "invalid timeout \"fast\": time: invalid duration \"fast\""},
  };
  for (const auto& c : cases) {
    RunResult r = runHelper({"plugin", "list", "--format", "json"}, home.str(), {{c.var, c.value}});
    EXPECT_EQ(r.exitCode, 5) << r.out << r.err;
    Value env = envelope(r);
    const Value* err = env.find("error");
    ASSERT_NE(err, nullptr) << r.out;
    EXPECT_EQ(err->getString("type"), "io");
    // The variable and its value come before the cause, so the last case reads: load-config
    // failed: environment variable NUVCLI_TIMEOUT="fast": invalid timeout "fast", and so on.
    EXPECT_EQ(err->getString("message"),
              "load-config failed: environment variable " + c.var + "=\"" + c.value + "\": " + c.cause);
    EXPECT_EQ(err->getString("hint"), "Fix or unset " + c.var);
    const Value* detail = err->find("detail");
    ASSERT_NE(detail, nullptr) << r.out;
    // No configuration file is involved here, so the path is present but empty.
    EXPECT_EQ(detail->getString("path"), "");
    EXPECT_EQ(detail->getString("op"), "load-config");
  }
  // With --config the path is the one given; a bad file is still blamed on the file.
  nuvemo::testing::writeFile(home / "given.yaml", "timeout: 5s\n");
  // The file holds a valid timeout and the environment a bad one, so the run fails only because
  // the variable overrides the file. The detail still carries the file's path while the message
  // blames the variable.
  RunResult given = runHelper({"plugin", "list", "--config", (home / "given.yaml").string(), "--format", "json"},
                              home.str(), {{"NUVCLI_TIMEOUT", "fast"}});
  Value givenEnv = envelope(given);
  const Value* err = givenEnv.find("error");
  ASSERT_NE(err, nullptr) << given.out;
  EXPECT_EQ(err->find("detail")->getString("path"), (home / "given.yaml").string());
  EXPECT_TRUE(has(err->getString("message"), "environment variable NUVCLI_TIMEOUT=\"fast\": ")) << given.out;
  // The same kind of bad timeout now sits in the default file under the home folder with no
  // variable set, so both the path and the hint turn to the file.
  nuvemo::testing::writeFile(home / ".config/nuvcli/config.yaml", "timeout: slow\n");
  RunResult file = runHelper({"plugin", "list", "--format", "json"}, home.str());
  Value fileEnv = envelope(file);
  err = fileEnv.find("error");
  ASSERT_NE(err, nullptr) << file.out;
  EXPECT_EQ(err->find("detail")->getString("path"), (home / ".config/nuvcli/config.yaml").string());
  EXPECT_EQ(err->getString("hint"), "Check file permissions and disk space");
}

TEST(Messages, InstallDryRunSaysNothingChangedAndKeepsAnEmptyMeta) {
  TempDir home;
  // This folder lets cursor count as detected. Nothing similar is made for codex, which is why the
  // runs below report it as skipped.
  std::filesystem::create_directories(home / ".cursor");
  // Loopback port 9 is closed: a dry run must not need the backend.
  std::map<std::string, std::string> env{{"NUVCLI_API_BASE_URL", "http://127.0.0.1:9"}};
  RunResult text = runHelper({"plugin", "install", "cursor", "--dry-run", "--format", "text"}, home.str(), env);
  ASSERT_EQ(text.exitCode, 0) << text.out << text.err;
  // The agent and token are placeholders, since a dry run obtains no real ones.
  EXPECT_TRUE(text.out.starts_with("✓ cursor  agent=agt_<dry-run>  token=nvt_<dry-run>  config=")) << text.out;
  EXPECT_TRUE(text.out.ends_with("\n\nDry run: nothing was changed.\n")) << text.out;
  // Nothing was installed, so the advice to restart must not appear.
  EXPECT_FALSE(has(text.out, "Restart")) << text.out;

  RunResult skipped = runHelper({"plugin", "install", "codex", "--dry-run", "--format", "text"}, home.str(), env);
  EXPECT_EQ(skipped.out, "—  codex skipped: not detected\n\nDry run: nothing was changed.\n");

  RunResult json = runHelper({"plugin", "install", "codex", "--dry-run", "--format", "json"}, home.str(), env);
  ASSERT_EQ(json.exitCode, 0) << json.out << json.err;
  // Lists without entries are null, not empty arrays, and "meta" is kept as an empty object when
  // nothing was installed. The whole output is compared, so indentation and key order count too.
  EXPECT_EQ(json.out,
            "{\n  \"ok\": true,\n  \"data\": {\n    \"installed\": null,\n    \"skipped\": [\n      {\n"
            "        \"platform\": \"codex\",\n        \"reason\": \"not detected\"\n      }\n    ],\n"
            "    \"failed\": null\n  },\n  \"meta\": {}\n}\n");
  RunResult yaml = runHelper({"plugin", "install", "codex", "--dry-run", "--format", "yaml"}, home.str(), env);
  EXPECT_TRUE(yaml.out.ends_with("\nmeta: {}\n")) << yaml.out;
  // One planned install puts a count of 1 in "meta", in contrast to the empty object of the codex
  // run.
  RunResult one = runHelper({"plugin", "install", "cursor", "--dry-run", "--format", "json"}, home.str(), env);
  Value oneEnv = envelope(one);
  ASSERT_NE(oneEnv.find("meta"), nullptr) << one.out;
  EXPECT_TRUE(has(one.out, "\"meta\": {\n    \"count\": 1\n  }")) << one.out;
}

}  // namespace
