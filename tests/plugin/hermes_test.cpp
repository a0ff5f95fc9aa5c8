/*
 * Installs, verifies, detects and removes the Hermes provider on real files in a sandbox home,
 * comparing the config byte for byte at each stage. An install has three results to keep in step:
 * memory.provider in config.yaml, the provider files under plugins/nuvemo, and nuvemo.env with the
 * credentials. The failure tests pin the order of a commit: unreadable or changed configs stop it
 * first, then come the provider files, the env file, the backup and last the config edit. A
 * separate table at the end covers which API base URLs may be sent a token.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "host_home.h"
#include "plugin/embedded_assets.h"
#include "plugin/hosts/hermes.h"
#include "plugin/toolkit/plugin_files.h"

namespace nuvemo::plugin {
namespace {

using nuvemo::testing::fileMode;
using testutil::cliErr;
using testutil::opOf;

// These values are spelled out again in the expected nuvemo.env text, so a change here has to be
// made there too.
const WriteParams kParams{"agt_42", "nvt_abcdef123456", "https://api.test"};
// What an install adds to a config that has no memory section. It is a std::string so that the
// case table can join it to literals with a plus sign.
const std::string kProvided = "memory:\n  provider: nuvemo\n";

// Ties the shared host helper to the Hermes writer, its config variable and its file name. It is a
// plain struct, not a gtest fixture, so a table test can build a fresh home for each row.
struct HermesHome : testutil::HostHome<hermesWriter> {
  HermesHome()
      : HostHome("NUVCLI_HERMES_CONFIG_DIR", "hermes-home", "config.yaml", {"HERMES_HOME", "NUVCLI_HERMES_CMD"},
                 kParams) {}
};

// Each case: the file before install, after install, and after a later Remove, which gives
// the user's values back (a legacy Nuvemo server entry stays gone).
TEST(HermesInstall, EditsOnlyItsOwnLinesAndRemovesThemAgain) {
  struct Case {
    std::string name;
    // No value means that the file does not exist, which is not the same as an empty one: removal
    // deletes the file in the first case and leaves an empty file in the second.
    std::optional<std::string> before;
    std::string installed;
    // Need not equal before, as the values come back but not always their spelling. "Model: x"
    // gains a final line feed, "a # b" returns in single quotes, and a null memory with a comment
    // returns as an empty mapping without it.
    std::string removed;
  };
  // In the commented file only the provider's value changes and the three lines of the old nuvemo
  // server go, while the comments around them stay. When that server was the only one, an empty
  // mapping takes its place so that the key keeps its type. Rendering a file whole writes aliases
  // out in full, so "other: *b" gets its own x: 1, and orders keys with numbers by value, key9
  // before key10.
  const Case cases[] = {
      {"missing file", std::nullopt, kProvided, ""},
      {"empty file", "", kProvided, ""},
      {"comments only", "# nothing yet\n", "# nothing yet\n" + kProvided, "# nothing yet\n"},
      {"commented file",
       "# Hermes settings\n"
       "model: gpt-5   # default model\n"
       "\n"
       "memory:\n"
       "  # which provider\n"
       "  provider: other  # was other\n"
       "  limit: 5\n"
       "\n"
       "mcp_servers:\n"
       "  nuvemo:\n"
       "    command: npx\n"
       "    args: [\"-y\", \"x\"]\n"
       "  # keep me\n"
       "  files:\n"
       "    command: 'fs'\n",
       "# Hermes settings\n"
       "model: gpt-5   # default model\n"
       "\n"
       "memory:\n"
       "  # which provider\n"
       "  provider: nuvemo  # was other\n"
       "  limit: 5\n"
       "\n"
       "mcp_servers:\n"
       "  # keep me\n"
       "  files:\n"
       "    command: 'fs'\n",
       "# Hermes settings\n"
       "model: gpt-5   # default model\n"
       "\n"
       "memory:\n"
       "  # which provider\n"
       "  provider: other  # was other\n"
       "  limit: 5\n"
       "\n"
       "mcp_servers:\n"
       "  # keep me\n"
       "  files:\n"
       "    command: 'fs'\n"},
      {"memory absent, no final line feed", "Model: x", "Model: x\n" + kProvided, "Model: x\n"},
      {"null memory with a comment", "memory: # pick one\nb: 2\n", "memory: # pick one\n  provider: nuvemo\nb: 2\n",
       "memory: {}\nb: 2\n"},
      {"quoted value holding a hash", "memory:\n  provider: \"a # b\" # note\n", "memory:\n  provider: nuvemo # note\n",
       "memory:\n  provider: 'a # b' # note\n"},
      {"only legacy server", "mcp_servers:\n  nuvemo: {command: npx}\n", "mcp_servers: {}\n" + kProvided,
       "mcp_servers: {}\n"},
      {"CRLF line ends", "a: 1\r\n", "a: 1\r\nmemory:\r\n  provider: nuvemo\r\n", "a: 1\r\n"},
      // Shapes a line edit cannot change safely are rendered whole, in the host layout.
      {"flow memory", "memory: {provider: other, limit: 5}\nname: x # c\n",
       "memory:\n  limit: 5\n  provider: nuvemo\nname: x # c\n",
       "memory:\n  limit: 5\n  provider: other\nname: x # c\n"},
      {"anchors", "base: &b {x: 1}\nother: *b\n", "base:\n  x: 1\nmemory:\n  provider: nuvemo\nother:\n  x: 1\n",
       "base:\n  x: 1\nother:\n  x: 1\n"},
      {"several documents", "a: 1\n---\nb: 2\n", "a: 1\nmemory:\n  provider: nuvemo\n", "a: 1\n"},
      {"flow top level", "{a: 1, key10: 2, key9: 3}\n", "a: 1\nkey9: 3\nkey10: 2\nmemory:\n  provider: nuvemo\n",
       "a: 1\nkey9: 3\nkey10: 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HermesHome h;
    // The mode 0640 differs from the 0600 given to a new file, so finding it after the install
    // shows that it was carried over from the user's file.
    if (c.before) writeFile(h.config, *c.before, 0640);
    auto res = h.install();
    ASSERT_TRUE(res.has_value()) << res.error().text();
    // Another provider, or a leftover nuvemo server entry, does not count as an earlier install.
    EXPECT_TRUE(res->WroteNewEntry);
    EXPECT_EQ(readFile(h.config), c.installed);
    EXPECT_EQ(fileMode(h.config), c.before ? 0640 : 0600);
    // An existing file is backed up even when it is empty. With no file there is nothing to copy
    // and the path stays empty.
    if (c.before) {
      EXPECT_EQ(res->BackupPath, h.config + "-bak");
      EXPECT_EQ(readFile(h.config + "-bak"), *c.before);
    } else {
      EXPECT_EQ(res->BackupPath, "");
    }
    EXPECT_EQ(readFile(h.home + "/nuvemo.env"),
              "NUVEMO_API_BASE=https://api.test\nNUVEMO_AGENT_ID=agt_42\nNUVEMO_AGENT_TOKEN=nvt_abcdef123456\n");
    // The env file holds the token, so it is 0600 even when the config beside it is 0640.
    EXPECT_EQ(fileMode(h.home + "/nuvemo.env"), 0600);
    // A new writer with no memory of the install. Remove is given just the config path, so the
    // user's earlier provider has to be recovered without the plan or the result.
    hermesWriter w;
    EXPECT_TRUE(w.Verify(kCtx, &*res).has_value());

    auto removed = w.Remove(kCtx, h.config);
    ASSERT_TRUE(removed.has_value()) << removed.error().text();
    EXPECT_TRUE(removed->Removed);
    EXPECT_EQ(readFile(h.config), c.removed);
    // An absent file reads as an empty string in the comparison above, so only this check tells a
    // deleted config from one left empty.
    EXPECT_EQ(fs::exists(h.config), c.before.has_value()) << "a file the install created goes again";
    EXPECT_FALSE(fs::exists(h.home + "/plugins/nuvemo"));
    EXPECT_FALSE(fs::exists(h.home + "/nuvemo.env"));
  }
}

TEST(HermesInstall, CopiesTheProviderFilesInPlaceOfOldOnes) {
  HermesHome h;
  // Both files start as 0600 while installed files are expected at 0644, so an overwrite has to
  // set the mode as well as the content. The notes file belongs to the user: the install may
  // replace its own names but not clear the folder.
  writeFile(h.home + "/plugins/nuvemo/client.py", "stale", 0600);
  writeFile(h.home + "/plugins/nuvemo/notes.txt", "mine", 0600);
  ASSERT_TRUE(h.install().has_value());
  auto files = embeddedFiles("hermes");
  // A fixed count keeps an empty asset list from passing the loop below without a single check. It
  // has to change when the provider gains or loses a file.
  ASSERT_EQ(files.size(), 5u);
  for (const auto& f : files) {
    std::string path = h.home + "/plugins/" + std::string(f.path);
    EXPECT_EQ(readFile(path), f.bytes) << path;
    EXPECT_EQ(fileMode(path), 0644) << path;
  }
  EXPECT_EQ(fileMode(h.home + "/plugins/nuvemo") & 0777, 0755);
  EXPECT_EQ(readFile(h.home + "/plugins/nuvemo/notes.txt"), "mine");

  // A second install replaces all three env lines and counts as a replacement.
  auto again = h.install(WriteParams{"agt_43", "nvt_second", "https://api.test"});
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->WroteNewEntry);
  EXPECT_EQ(readFile(h.home + "/nuvemo.env"),
            "NUVEMO_API_BASE=https://api.test\nNUVEMO_AGENT_ID=agt_43\nNUVEMO_AGENT_TOKEN=nvt_second\n");
}

TEST(HermesInstall, BadConfigsFailWithTheirErrorsAndStayAsTheyWere) {
  // The first list holds ten values and each of the nine from b to j repeats the list before it
  // ten times, so under 1 KB of text would expand to ten billion values. The reader has to refuse
  // it rather than expand it.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    // For c = 'b' this builds "b: &b [*a, *a, ...]" with ten aliases. Going up the alphabet
    // matters, as YAML wants an anchor defined before an alias uses it.
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", *" : "*") + static_cast<char>(c - 1);
    bomb += "]\n";
  }
  struct Case {
    std::string name;
    std::string config;
    std::string type;
    std::string op;       // of an io error
    std::string message;  // part of the message
    // True for the two rows where memory has the wrong type, which is noticed only when the commit
    // comes to edit the config. Text that cannot be read as a YAML mapping fails before anything
    // is written.
    bool filesWritten;    // provider files and env file already in place
  };
  const Case cases[] = {
      {"memory is a string", "memory: lots\n", "invalid_args", "",
       "memory has type string; expected an object — fix config manually", true},
      {"memory is a list", "memory: [a]\n", "invalid_args", "", "memory has type array; expected an object", true},
      {"not YAML", "a: [1,\n", "io", "parse-yaml", "yaml: line 2", false},
      {"top level is a list", "- a\n", "io", "parse-yaml", "cannot unmarshal !!seq", false},
      {"alias bomb", bomb, "io", "parse-yaml", "refusing to read it", false},
      {"deep nesting", std::string(5000, '[') + std::string(5000, ']'), "io", "parse-yaml", "nested deeper than",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HermesHome h;
    writeFile(h.config, c.config, 0600);
    auto res = h.install();
    ASSERT_FALSE(res.has_value());
    auto ce = cliErr(res.error());
    EXPECT_EQ(ce.type, c.type);
    // Rows without an op are invalid_args refusals, which skip the op and the hint about invalid
    // YAML.
    if (!c.op.empty()) {
      EXPECT_EQ(opOf(res.error()), c.op);
      EXPECT_EQ(ce.hint, "Config is not valid YAML; fix it manually before re-running");
    }
    EXPECT_NE(res.error().text().find(c.message), std::string::npos) << res.error().text();
    EXPECT_EQ(readFile(h.config), c.config);
    // The backup is taken right before the config's shape is checked.
    EXPECT_EQ(fs::exists(h.config + "-bak"), c.filesWritten);
    EXPECT_EQ(fs::exists(h.home + "/plugins/nuvemo/__init__.py"), c.filesWritten);
    EXPECT_EQ(fs::exists(h.home + "/nuvemo.env"), c.filesWritten);
  }
}

TEST(HermesInstall, ProviderPathThatIsAFileFailsBeforeTheConfigIsTouched) {
  HermesHome h;
  writeFile(h.config, "a: 1\n", 0600);
  // A plain file sits where the provider folder has to go. That folder is made before the env file
  // is written and the config edited, so neither of them may change.
  writeFile(h.home + "/plugins/nuvemo", "not a folder", 0600);
  auto res = h.install();
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(opOf(res.error()), "mkdir-provider");
  EXPECT_EQ(readFile(h.config), "a: 1\n");
  EXPECT_FALSE(fs::exists(h.home + "/nuvemo.env"));
}

TEST(HermesInstall, UnwritableHomeFailsAtPlan) {
  // Root is not held back by folder permissions, so the plan would succeed and the test would fail
  // for no good reason.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  HermesHome h;
  writeFile(h.config, "a: 1\n", 0600);
  // Read and execute without write: the config can still be opened, but no new file can be created
  // beside it. Plan has to notice this although config.yaml itself is writable.
  fs::permissions(h.home, fs::perms::owner_read | fs::perms::owner_exec);
  hermesWriter w;
  auto plan = w.Plan(kCtx, h.config);
  // Given back before the assertion, which may end the test early, so that the sandbox can still
  // be deleted.
  fs::permissions(h.home, fs::perms::owner_all);
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(opOf(plan.error()), "check-writable");
}

TEST(HermesInstall, ConfigChangedAfterPlanIsNotOverwritten) {
  HermesHome h;
  writeFile(h.config, "a: 1\n", 0600);
  hermesWriter w;
  auto plan = w.Plan(kCtx, h.config);
  ASSERT_TRUE(plan.has_value());
  // Stands for another program saving the file between the two steps. The new text is longer, so
  // it differs from the planned one in size too.
  writeFile(h.config, "a: 22\n", 0600);
  auto res = w.Commit(kCtx, &*plan, kParams);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(opOf(res.error()), "concurrent-edit");
  EXPECT_EQ(readFile(h.config), "a: 22\n");
  // The change is noticed before the provider files are copied, so a refused commit leaves no
  // half-finished install.
  EXPECT_FALSE(fs::exists(h.home + "/plugins/nuvemo"));
}

// config.yaml kept in a dotfiles checkout and linked into the Hermes home.
TEST(HermesInstall, LinkedConfigStaysALinkAndTheProviderStaysInTheHome) {
  HermesHome h;
  std::string real = h.linkConfig("hermes.yaml", "# mine\nmodel: x\n");
  // A fatal assertion inside a helper only returns from that helper. This wrapper ends the test as
  // well, so the checks below do not run on a failed install.
  ASSERT_NO_FATAL_FAILURE(h.expectInstalledThroughLink(h.install(), real));
  EXPECT_EQ(readFile(real), "# mine\nmodel: x\n" + kProvided);
  EXPECT_EQ(readFile(real + "-bak"), "# mine\nmodel: x\n");
  // The provider and the env file follow the Hermes home, not the folder of the link's target,
  // which keeps the token out of the dotfiles checkout.
  EXPECT_TRUE(fs::exists(h.home + "/plugins/nuvemo/__init__.py"));
  EXPECT_TRUE(fs::exists(h.home + "/nuvemo.env"));
  // Only the config and its backup may be in the checkout, so a temporary file left behind by the
  // write would be caught here.
  for (const auto& e : fs::directory_iterator(h.sb.path("dotfiles"))) {
    EXPECT_TRUE(e.path() == real || e.path() == real + "-bak") << "stray file beside the target: " << e.path();
  }

  ASSERT_NO_FATAL_FAILURE(h.expectRemovedThroughLink());
  EXPECT_EQ(readFile(real), "# mine\nmodel: x\n");
}

TEST(HermesVerify, FailsWithoutTheProviderPackage) {
  HermesHome h;
  // Losing this one file is enough to fail. The message names both the package and the provider
  // setting, so it does not tell which of them is missing.
  h.expectVerifyFailsWithout("plugins/nuvemo/__init__.py",
                             "provider not installed: plugins/nuvemo or memory.provider=nuvemo missing");
}

TEST(HermesRemove, LeavesOtherProvidersAloneAndCleansLeftovers) {
  {
    // Neither the provider setting, the provider files nor the env file is present, so there is
    // nothing to remove and the config stays as it is.
    HermesHome h;
    writeFile(h.config, "memory:\n  provider: other\n", 0600);
    hermesWriter w;
    auto res = w.Remove(kCtx, h.config);
    ASSERT_TRUE(res.has_value());
    EXPECT_FALSE(res->Removed);
    EXPECT_EQ(readFile(h.config), "memory:\n  provider: other\n");
  }
  {
    HermesHome h;
    writeFile(h.config, "# mine\nmemory:\n  provider: other\n", 0600);
    writeFile(h.home + "/nuvemo.env", "NUVEMO_AGENT_TOKEN=x\n", 0600);
    hermesWriter w;
    auto res = w.Remove(kCtx, h.config);
    ASSERT_TRUE(res.has_value());
    // The leftover env file alone makes this a removal. A backup path is reported too, although
    // the config's text comes out unchanged.
    EXPECT_TRUE(res->Removed);
    EXPECT_EQ(res->BackupPath, h.config + "-bak");
    EXPECT_EQ(readFile(h.config), "# mine\nmemory:\n  provider: other\n");
    EXPECT_FALSE(fs::exists(h.home + "/nuvemo.env"));
  }
}

TEST(HermesDetect, InstalledByHomeOrCommandAndReportsTheProvider) {
  HermesHome h;
  hermesDetector d;
  auto out = d.Detect(kCtx);
  ASSERT_TRUE(out.detection.has_value());
  // The home folder exists, and that alone counts as installed. No config has been written yet, so
  // configPath says where it would go.
  EXPECT_TRUE(out.detection->installed);
  EXPECT_FALSE(out.detection->configExists);
  EXPECT_EQ(out.detection->configPath, h.config);

  ASSERT_TRUE(h.install().has_value());
  out = d.Detect(kCtx);
  EXPECT_TRUE(out.detection->configExists);
  EXPECT_TRUE(out.detection->hasNuvemoEntry);

  // A home that does not exist still counts when the command is on the search path.
  h.sb.env.set("NUVCLI_HERMES_CONFIG_DIR", h.sb.path("nowhere"));
  out = d.Detect(kCtx);
  EXPECT_FALSE(out.detection->installed);
  // The override gives the fake's full path, so it is found although the home folder still does
  // not exist.
  h.sb.env.set("NUVCLI_HERMES_CMD", std::string(NUVEMO_SOURCE_DIR) + "/tests/fakes/hermes");
  out = d.Detect(kCtx);
  EXPECT_TRUE(out.detection->installed);

  h.sb.env.set("NUVCLI_HERMES_CONFIG_DIR", h.home);
  writeFile(h.config, "a: [\n", 0600);
  out = d.Detect(kCtx);
  // A config that does not parse yields a detection and an error together, so a caller has to look
  // at err even when detection is set.
  ASSERT_TRUE(out.detection.has_value());
  EXPECT_EQ(opOf(out.err), "parse-yaml");
}

TEST(TokenSafeAPIBase, OnlyHttpsOrLoopbackHttp) {
  struct Case {
    std::string base;
    bool ok;
  };
  // Scheme and host are compared without regard to case, and the host as a whole: a name that
  // merely begins with localhost is refused. A private network address is refused over plain http
  // as well, since the token would cross the network unencrypted. The last row has no scheme at
  // all.
  const Case cases[] = {
      {"https://api.nuvemo.com", true},
      {"https://api.nuvemo.com/api/v1", true},
      {"http://127.0.0.1:8080", true},
      {"http://localhost:9/api/v1", true},
      {"http://[::1]:8080", true},
      {"HTTP://LOCALHOST:1", true},
      {"http://api.nuvemo.com", false},
      {"http://10.0.0.2:8080", false},
      {"http://localhost.evil.com", false},
      {"ftp://localhost", false},
      {"api.nuvemo.com", false},
  };
  for (const auto& c : cases) {
    auto st = requireTokenSafeAPIBase(c.base, "Hermes");
    EXPECT_EQ(st.has_value(), c.ok) << c.base;
    // Refusals must also tell the user what to do, so the hint has to mention the https scheme.
    if (!st) {
      EXPECT_EQ(cliErr(st.error()).type, "invalid_args");
      EXPECT_NE(cliErr(st.error()).hint.find("https://"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace nuvemo::plugin
