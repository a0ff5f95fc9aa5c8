#include "core/hermes_home.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/test_env.h"

namespace nuvemo::core {
namespace {

struct HermesEnv {
  testing::TempDir home;
  testing::ScopedEnv env;
  HermesEnv() {
    env.set("HOME", home.str());
    env.set("NUVCLI_HERMES_CONFIG_DIR", std::nullopt);
    env.set("HERMES_HOME", std::nullopt);
    env.set("NUVCLI_HERMES_CMD", std::string(NUVEMO_SOURCE_DIR) + "/tests/fakes/hermes");
    env.set("FAKE_HERMES_MODE", std::nullopt);
    env.set("FAKE_HERMES_CONFIG_PATH", "/opt/hermes-data/config.yaml");
  }
};

TEST(HermesHomeTest, FirstMatchWins) {
  HermesEnv h;
  EXPECT_EQ(HermesHome().value(), "/opt/hermes-data");
  h.env.set("HERMES_HOME", "/from/hermes_home");
  EXPECT_EQ(HermesHome().value(), "/from/hermes_home");
  h.env.set("NUVCLI_HERMES_CONFIG_DIR", "relative/as/is");
  EXPECT_EQ(HermesHome().value(), "relative/as/is");
}

TEST(HermesHomeTest, ProbeAnswersThatDoNotCountFallBackToHome) {
  struct Case {
    std::optional<std::string> mode;
    std::optional<std::string> cmd;
    std::string printed;
  } cases[] = {
      {"fail", std::nullopt, "/opt/x/config.yaml"},
      {std::nullopt, std::nullopt, "relative/config.yaml"},
      {std::nullopt, std::nullopt, "   "},
      {std::nullopt, "no-such-hermes-binary", "/opt/x/config.yaml"},
  };
  for (const auto& c : cases) {
    HermesEnv h;
    h.env.set("FAKE_HERMES_MODE", c.mode);
    if (c.cmd) h.env.set("NUVCLI_HERMES_CMD", c.cmd);
    h.env.set("FAKE_HERMES_CONFIG_PATH", c.printed);
    EXPECT_EQ(HermesHome().value(), h.home.str() + "/.hermes") << c.printed;
  }
}

TEST(HermesHomeTest, LingeringHelperDoesNotSpoilTheAnswer) {
  HermesEnv h;
  h.env.set("FAKE_HERMES_MODE", "linger");
  EXPECT_EQ(HermesHome().value(), "/opt/hermes-data");
}

TEST(HermesHomeTest, HangingProbeIsBounded) {
  HermesEnv h;
  h.env.set("FAKE_HERMES_MODE", "hang");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HermesHome().value(), h.home.str() + "/.hermes");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, kHermesProbeTimeout + std::chrono::seconds(2));
}

}  // namespace
}  // namespace nuvemo::core
