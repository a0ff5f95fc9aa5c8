// The hidden repair-runtime leaf, run through the command tree with captured streams.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/global_flags.h"
#include "cli/repair_runtime_command.h"
#include "cli/root.h"
#include "codec/json.h"
#include "codex_test_env.h"
#include "output/cli_error.h"

namespace nuvemo::cli {
namespace {

using nuvemo::plugin::testutil::CodexSandbox;
using nuvemo::plugin::testutil::fake;
using nuvemo::testing::writeFile;

// An exit code of 0 means the handler returned no error. A value of -1 stands for an error that
// carries no exit code of its own, so such an error can't pass for one of the expected codes.
struct Outcome {
  int exitCode = 0;
  std::string out, err;
};

// Builds a fresh command tree for each call, parses the arguments as a command line would, then
// calls the handler directly with string streams in place of the terminal.
Outcome run(std::vector<std::string> args) {
  auto root = NewDesktopHelperRoot();
  Command* plugin = root->find("plugin");
  // Adds the leaf when the tree doesn't hold it yet, so the same name isn't registered twice.
  if (plugin->find("repair-runtime") == nullptr) plugin->addCommand(NewRepairRuntimeCommand());
  args.insert(args.begin(), {"plugin", "repair-runtime"});
  auto parsed = parseCommandLine(*root, args);
  EXPECT_TRUE(parsed) << parsed.error().text();
  // The handler is called directly below, so the parsed global flags have to be stored before it
  // runs.
  storeGlobalFlags(*root);
  EXPECT_TRUE(parsed->target->hidden);
  Invocation inv{parsed->target, parsed->args, base::Context::background()};
  std::ostringstream out, err;
  Outcome o;
  if (auto st = runRepairRuntime(inv, out, err); !st) {
    const output::ExitError* ee = output::asExitError(st.error());
    o.exitCode = ee != nullptr ? ee->code : -1;
  }
  o.out = out.str();
  o.err = err.str();
  return o;
}

TEST(RepairRuntimeCommand, TextJsonAndFailures) {
  CodexSandbox sb;
  sb.env.set("NUVCLI_CLAUDE_DESKTOP_CONFIG_DIR", sb.path("claude"));
  writeFile(sb.path("claude/claude_desktop_config.json"),
            R"({"mcpServers":{"nuvemo-memory":{"command":"npx","args":["-y","@nuvemo/memory-mcp@latest"]}}})");

  // No runtime is set yet, so the command fails, and the error object still arrives on the output
  // stream as JSON.
  Outcome none = run({"--format", "json"});
  EXPECT_EQ(none.exitCode, 5);
  auto env = codec::parseJSON(none.out);
  ASSERT_TRUE(env) << none.out;
  EXPECT_EQ((*env)["error"].getString("type"), "internal");
  EXPECT_EQ((*env)["error"].getString("message"), "Nuvemo private runtime is not installed");

  sb.env.set("NUVEMO_RUNTIME_CMD", fake("nuvemo-runtime"));
  // The stray positional argument is accepted, and a host without a config counts as skipped
  // rather than as a failure.
  Outcome text = run({"--format", "text", "extra-arg"});
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out, "claude-desktop: repaired\ncodex: skipped (config is absent)\n");

  // A repeat run is harmless: the entry repaired above is now reported as already current.
  Outcome again = run({"--format", "json", "--timeout", "30s"});
  EXPECT_EQ(again.exitCode, 0);
  auto ok = codec::parseJSON(again.out);
  ASSERT_TRUE(ok) << again.out;
  EXPECT_EQ((*ok)["data"].getString("runtimePath"), fake("nuvemo-runtime"));
  const auto& items = (*ok)["data"]["items"].asArray();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].getString("message"), "already current");
  EXPECT_EQ(items[1].getString("message"), "config is absent");
  // Keys keep the record's order in the raw output.
  size_t at = 0;
  // Each search starts where the last key was found, so a key printed too early isn't found and
  // the check fails.
  for (const char* key :
       {"\"runtimePath\"", "\"items\"", "\"platform\"", "\"configPath\"", "\"repaired\"", "\"message\""}) {
    size_t next = again.out.find(key, at);
    ASSERT_NE(next, std::string::npos) << key << " in " << again.out;
    at = next;
  }

  // A bad flag value gives exit code 2, unlike the 5 above, and is reported as JSON because the
  // requested format can't be used.
  Outcome badFormat = run({"--format", "xml"});
  EXPECT_EQ(badFormat.exitCode, 2);
  auto bad = codec::parseJSON(badFormat.out);
  ASSERT_TRUE(bad) << badFormat.out;
  EXPECT_EQ((*bad)["error"].getString("message"),
            "invalid value for --format: invalid --format value \"xml\" (want text|json|yaml)");
}

TEST(RepairRuntimeCommand, RendererRefusesOtherData) {
  std::ostringstream out;
  auto st = renderRuntimeRepair(out, codec::Value("x"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "unexpected runtime repair result string");
}

}  // namespace
}  // namespace nuvemo::cli
