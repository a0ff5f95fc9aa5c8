// The built executable installs DeepSeek Harness with the fake launcher found on PATH and
// the dev backend on loopback; installing again replaces the managed blocks in place.
#include <gtest/gtest.h>

#include <filesystem>

#include "codec/json.h"
#include "dev_backend.h"
#include "dsh_test_env.h"
#include "plugin/hosts/dsh/dsh_blocks.h"

namespace nuvemo::plugin {
namespace {

using nuvemo::testing::DevBackend;
using nuvemo::testing::RunResult;
using testutil::DshSandbox;
using testutil::kKey;

// Runs the command-line program as a child process through install, reinstall, list and uninstall,
// and judges it by exit code, JSON reply, launcher log and the files left in the home. run()
// builds a new environment for each command but points it at the same sandbox and backend, so
// later steps see what earlier ones left. The members must keep this order, because bin is built
// by calling sb. listed() picks the dsh entry out of a parsed list reply.
struct DshE2E : ::testing::Test {
  DshSandbox sb;
  DevBackend be{{"--api-key", kKey}};
  std::string bin = sb.binDir("bin", {"dsh", "npx", "corepack"}, "v22.19.0");

  RunResult run(std::vector<std::string> args) {
    nuvemo::testing::RunOptions opts;
    opts.env = nuvemo::testing::sandboxEnv(sb.dir.str());
    // PATH is set outright, so a dsh or pnpm installed on the machine is not picked up. The bin
    // folder has corepack but no pnpm, which makes the install depend on the shim.
    opts.env["PATH"] = bin + ":" + sb.path("toolbin");
    opts.env["FAKE_DSH_LOG"] = sb.path("dsh.log");
    opts.env["NUVCLI_API_KEY"] = kKey;
    opts.env["NUVCLI_API_BASE_URL"] = be.url();
    args.insert(args.begin(), NUVEMO_EXE);
    return nuvemo::testing::runProcess(args, opts);
  }

  // Returns a pointer into list, so the parsed value must outlive it. Null means that the reply
  // has no dsh entry.
  const codec::Value* listed(const codec::Value& list) {
    for (const auto& p : list.find("data")->find("platforms")->asArray()) {
      if (p.getString("platform") == "dsh") return &p;
    }
    return nullptr;
  }
};

TEST_F(DshE2E, InstallTwiceListThenUninstall) {
  ASSERT_GT(be.port(), 0) << be.firstLine();
  const std::string home = sb.path(".dsh");
  const std::string web = home + "/profiles/web/cordis.patch.yml";
  const std::string headless = home + "/profiles/headless/cordis.patch.yml";
  // The user's own patch entries and environment are there before us.
  writeFile(headless, "# theme\n- patch:\n    id: theme\n    value: dark\n");
  writeFile(home + "/.env", "OPENAI_API_KEY=sk-user\n");

  auto r = run({"plugin", "install", "dsh", "--no-prompt", "--format", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // Progress goes to stderr, which leaves stdout as JSON that parses whole.
  EXPECT_NE(r.err.find("Installing or updating @nuvemo/dsh@latest in the DSH web profile\u2026\n"), std::string::npos)
      << r.err;
  auto out = codec::parseJSON(r.out);
  ASSERT_TRUE(out) << r.out;
  const auto& installed = out->find("data")->find("installed")->asArray();
  ASSERT_EQ(installed.size(), 1u) << r.out;
  EXPECT_EQ(installed[0].getString("platform"), "dsh");
  EXPECT_EQ(installed[0].getString("configPath"), web);
  EXPECT_EQ(installed[0].find("warnings"), nullptr) << r.out;
  const std::string agent1 = installed[0].getString("agentId");

  // The launcher made the web profile with its template, whose comments stay above the block.
  const std::string launcherTemplate =
      "# Your patch layer for this dsh profile, applied after every bundle layer:\n"
      "# a top-level YAML array of loader patch entries (id-targeted config\n"
      "# overrides, disables, and insert lists; `!!js` expressions allowed).\n"
      "[]\n";
  const std::string block = dshPatchManagedBlock();
  // The last three characters of the template are the empty array and its newline. They give way
  // to a blank line and the block, since a YAML document has one root and list entries cannot
  // follow a finished [].
  const std::string webInstalled = launcherTemplate.substr(0, launcherTemplate.size() - 3) + "\n" + block;
  EXPECT_EQ(readFile(web), webInstalled);
  EXPECT_EQ(readFile(headless), "# theme\n- patch:\n    id: theme\n    value: dark\n\n" + block);
  std::string env = readFile(home + "/.env");
  // rfind with position 0 can match just at the start, so this checks that the user's line still
  // leads the file, with a blank line before the block.
  EXPECT_EQ(env.rfind("OPENAI_API_KEY=sk-user\n\n# >>> nuvemo-memory credentials managed by nuvcli\n", 0), 0u) << env;
  EXPECT_NE(env.find("\nNUVEMO_AGENT_ID=" + agent1 + "\n"), std::string::npos) << env;
  EXPECT_NE(env.find("\nNUVEMO_API_BASE=" + be.url()), std::string::npos) << env;
  // One launcher run per profile: the log holds 2 lines now, 4 after the second install and 6
  // after the uninstall.
  EXPECT_EQ(sb.logLines("dsh.log").size(), 2u);

  // Again: the package is updated and the blocks are replaced, not duplicated.
  r = run({"plugin", "install", "dsh", "--no-prompt", "--format", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  out = codec::parseJSON(r.out);
  const std::string agent2 = out->find("data")->find("installed")->asArray()[0].getString("agentId");
  EXPECT_EQ(readFile(web), webInstalled);
  EXPECT_EQ(readFile(headless), "# theme\n- patch:\n    id: theme\n    value: dark\n\n" + block);
  env = readFile(home + "/.env");
  // The first and last match share one position when the marker occurs once; a second block would
  // move rfind further down.
  EXPECT_EQ(env.find("# >>> nuvemo-memory credentials"), env.rfind("# >>> nuvemo-memory credentials")) << env;
  // The id comes from the second reply and is not compared with agent1, so the check holds whether
  // the agent is kept or replaced.
  EXPECT_NE(env.find("\nNUVEMO_AGENT_ID=" + agent2 + "\n"), std::string::npos) << env;
  EXPECT_EQ(env.rfind("OPENAI_API_KEY=sk-user\n\n# >>>", 0), 0u) << env;
  EXPECT_EQ(sb.logLines("dsh.log").size(), 4u);

  auto list = run({"plugin", "list", "--format", "json"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  auto parsed = codec::parseJSON(list.out);
  ASSERT_TRUE(parsed) << list.out;
  const codec::Value* p = listed(*parsed);
  ASSERT_NE(p, nullptr) << list.out;
  EXPECT_EQ(p->getString("displayName"), "DeepSeek Harness");
  EXPECT_TRUE(p->find("installed")->asBool());
  EXPECT_TRUE(p->find("hasNuvemoEntry")->asBool());
  EXPECT_EQ(p->getString("configPath"), web);
  EXPECT_EQ(p->find("registeredAgent")->getString("id"), agent2);

  // Taken out again: the user's lines stay, the package leaves both profiles.
  auto u = run({"plugin", "uninstall", "dsh", "--yes", "--format", "json"});
  ASSERT_EQ(u.exitCode, 0) << u.out << u.err;
  // Cutting out the block is not enough here: the [] line that the install dropped has to return
  // as well.
  EXPECT_EQ(readFile(web), launcherTemplate) << "the launcher's own file comes back as it made it";
  EXPECT_EQ(readFile(headless), "# theme\n- patch:\n    id: theme\n    value: dark\n");
  EXPECT_EQ(readFile(home + "/.env"), "OPENAI_API_KEY=sk-user\n");
  auto log = sb.logLines("dsh.log");
  // Stops the test before log[4] could be read past the end. Entries 0 to 3 come from the two
  // installs, so 4 is the web removal, which names the package without a version tag.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_NE(log[4].find(R"(["plugin", "--profile", "web", "remove", "--workspace-root", "@nuvemo/dsh"])"),
            std::string::npos)
      << log[4];
  EXPECT_FALSE(fs::exists(home + "/profiles/headless/node_modules/@nuvemo/dsh"));
}

TEST_F(DshE2E, RefusedPatchFailsBeforeTheBackendIsAsked) {
  ASSERT_GT(be.port(), 0) << be.firstLine();
  const std::string web = sb.path(".dsh/profiles/web/cordis.patch.yml");
  // The user's own entry already holds the id, so the install has to stop instead of adding a
  // second one.
  writeFile(web, "- insert:\n    - id: memory-nuvemo\n      name: mine\n");
  auto r = run({"plugin", "install", "dsh", "--no-prompt", "--format", "json"});
  EXPECT_NE(r.exitCode, 0) << r.out;
  // The message is searched in raw JSON, where the quotes around the id carry a backslash.
  EXPECT_NE(r.out.find("already contains id \\\"memory-nuvemo\\\" outside the nuvcli-managed block"), std::string::npos)
      << r.out;
  EXPECT_EQ(readFile(web), "- insert:\n    - id: memory-nuvemo\n      name: mine\n");
  EXPECT_FALSE(fs::exists(sb.path(".dsh/.env")));
  auto list = run({"plugin", "list", "--format", "json"});
  EXPECT_EQ(list.out.find("\"registeredAgent\""), std::string::npos) << "no agent was registered";
}

}  // namespace
}  // namespace nuvemo::plugin
