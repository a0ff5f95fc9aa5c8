/*
 * Checks how the private runtime and the Node.js tools are found, run and judged. Each test that
 * starts programs sets up a sandbox, points environment variables or PATH at fake executables, and
 * compares results, error texts and logged command lines. The fakes take their behaviour from
 * variables set in the same sandbox, so the order of those settings decides what each later call
 * sees.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "plugin/nodejs/toolchain.h"
#include "plugin/privateruntime/runtime.h"
#include "plugin_test_util.h"
#include "support/holds.h"
#include "sys/process.h"

namespace nuvemo::plugin {
namespace {

using nuvemo::testing::Holds;
using testutil::Sandbox;

const std::string kFakes = NUVEMO_FAKES_DIR;

TEST(PrivateRuntime, ResolveCandidates) {
  Sandbox sb;
  EXPECT_EQ(privateruntime::DefaultPath(), sb.path(".nuvemo/bin/nuvemo-runtime"));
  EXPECT_FALSE(privateruntime::Resolve().found);

  writeFile(sb.path(".nuvemo/bin/nuvemo-runtime"), "#!/bin/sh\n", 0644);
  EXPECT_FALSE(privateruntime::Resolve().found) << "no execute bit";
  fs::permissions(sb.path(".nuvemo/bin/nuvemo-runtime"), fs::perms::owner_exec, fs::perm_options::add);
  EXPECT_EQ(privateruntime::Resolve().path, sb.path(".nuvemo/bin/nuvemo-runtime"));

  // The variable wins over the default path, which is usable by now, and the spaces around its
  // value are dropped.
  sb.env.set("NUVEMO_RUNTIME_CMD", "  " + kFakes + "/nuvemo-runtime  ");
  EXPECT_EQ(privateruntime::Resolve().path, kFakes + "/nuvemo-runtime");
  // A bad override isn't replaced by the default path: nothing is found, although the file there
  // is executable.
  sb.env.set("NUVEMO_RUNTIME_CMD", sb.path(".nuvemo"));
  EXPECT_FALSE(privateruntime::Resolve().found) << "a directory is not a runtime";
  // A bare name is looked up on PATH, so the same value fails here and succeeds once PATH holds
  // the fakes.
  sb.env.set("NUVEMO_RUNTIME_CMD", "nuvemo-runtime");
  EXPECT_FALSE(privateruntime::Resolve().found);
  sb.env.set("PATH", kFakes + ":/usr/bin:/bin");
  EXPECT_EQ(privateruntime::Resolve().path, kFakes + "/nuvemo-runtime");
}

TEST(PrivateRuntime, ProbeRunsDoctor) {
  Sandbox sb;
  EXPECT_EQ(privateruntime::Probe(kCtx, "").error().text(), "runtime executable is empty");
  EXPECT_TRUE(privateruntime::Probe(kCtx, kFakes + "/nuvemo-runtime"));
  sb.env.set("FAKE_RUNTIME_DOCTOR_FAIL", "1");
  auto failed = privateruntime::Probe(kCtx, kFakes + "/nuvemo-runtime");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(),
            "runtime doctor failed: exit status 3: runtime: missing component\nsee diagnosis above");
  // The exit status stays reachable as the error's cause, so callers needn't read it out of the
  // text.
  EXPECT_NE(failed.error().cause().as<sys::ChildExitStatus>(), nullptr);
  EXPECT_EQ(privateruntime::Probe(kCtx, sb.path("absent")).error().text().rfind("runtime doctor failed: ", 0), 0u);
}

// The two parsers differ in strictness: "18" has a major version but fails as a full version for
// want of a minor one.
TEST(NodeToolchain, VersionParsing) {
  struct Case {
    const char* out;
    int major;  // -1: error
    int minor;  // -1: error
  };
  const Case cases[] = {
      {"v20.11.1\n", 20, 11}, {"v22.19.0", 22, 19}, {"18", 18, -1},
      {"v", -1, -1},          {"vx.1", -1, -1},     {"  v16.0.0  ", 16, 0},
  };
  for (const auto& c : cases) {
    auto major = nodejs::parseNodeMajor(c.out);
    EXPECT_EQ(major ? *major : -1, c.major) << c.out;
    auto v = nodejs::parseNodeVersion(c.out);
    EXPECT_EQ(v ? v->minor : -1, c.minor) << c.out;
  }
  EXPECT_TRUE((nodejs::NodeVersion{22, 19}.atLeast(22, 19)));
  // The major version decides first: 23.0 is at least 22.19, although 0 is less than 19.
  EXPECT_TRUE((nodejs::NodeVersion{23, 0}.atLeast(22, 19)));
  EXPECT_FALSE((nodejs::NodeVersion{22, 18}.atLeast(22, 19)));
}

TEST(NodeToolchain, RunsFakeTools) {
  Sandbox sb;
  // An empty search path makes the npm lookup itself fail, before any process starts.
  sb.env.set("PATH", sb.path("empty-bin"));
  auto missing = nodejs::NpmRootGlobal(kCtx);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(sys::kExecNotFound)) << "npm looked up before running";
  sb.env.set("PATH", kFakes + ":/usr/bin:/bin");
  sb.env.set("FAKE_NPM_ROOT", "/opt/npm/lib/node_modules");
  sb.env.set("FAKE_NPM_LOG", sb.path("npm.log"));
  EXPECT_THAT(nodejs::NpmRootGlobal(kCtx), Holds("/opt/npm/lib/node_modules"));
  ASSERT_TRUE(nodejs::NpmInstallGlobal(kCtx, "@nuvemo/claude-code"));
  fs::create_directories(sb.path("stage"));
  auto bundle = nodejs::NpmInstallBundle(kCtx, sb.path("stage"));
  EXPECT_FALSE(bundle.err);
  EXPECT_NE(bundle.output.find("npm warns on stderr"), std::string::npos);
  // Each log line holds the working folder and the arguments. The global install runs in the
  // caller's folder, the bundle install in the stage folder.
  EXPECT_EQ(readFile(sb.path("npm.log")), fs::current_path().string() + " install -g @nuvemo/claude-code\n" +
                                              sb.path("stage") + " install --omit=dev --no-audit --no-fund\n");
  sb.env.set("FAKE_NPM_EXIT", "7");
  EXPECT_EQ(nodejs::NpmInstallBundle(kCtx, sb.path("stage")).err.text(), "exit status 7");

  sb.env.set("FAKE_NODE_VERSION", "v16.20.2");
  EXPECT_THAT(nodejs::NodeMajorVersion(kCtx), Holds(16));
  // PATH still offers a working fake node, so the failure shows that a bad override isn't passed
  // over.
  sb.env.set("NUVCLI_NODE_CMD", sb.path("no-such-node"));
  EXPECT_FALSE(nodejs::NodeMajorVersion(kCtx));
  sb.env.set("FAKE_NODE_VERSION", "v22.20.0");
  // The folder's own node is used here, so the broken override set above has no effect.
  auto inDir = nodejs::NodeVersionInDir(kCtx, kFakes);
  ASSERT_TRUE(inDir);
  EXPECT_EQ(inDir->minor, 20);
}

}  // namespace
}  // namespace nuvemo::plugin
