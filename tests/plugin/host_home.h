#pragma once
// A sandbox holding one host's home folder, found through the host's override variable, with
// the host's config file inside. W is the host's writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>

#include "plugin_test_util.h"

namespace nuvemo::plugin::testutil {

template <class W>
struct HostHome {
  // homeVar names the home folder; the variables in cleared would point elsewhere. An install
  // writes params unless it is given others.
  HostHome(const char* homeVar, const std::string& folder, const std::string& configName,
           std::initializer_list<const char*> cleared, WriteParams installParams)
      : home(sb.path(folder)), config(home + "/" + configName), params(std::move(installParams)) {
    sb.env.set(homeVar, home);
    for (const char* v : cleared) sb.env.set(v, std::nullopt);
    std::filesystem::create_directories(home);
  }

  base::Result<WriteResult> install(const WriteParams& with) {
    W w;
    return planAndCommit(w, config, with);
  }
  base::Result<WriteResult> install() { return install(params); }

  // The config file kept in a dotfiles checkout and linked into the home; returns the real file.
  std::string linkConfig(const std::string& name, const std::string& text) {
    std::string real = sb.path("dotfiles/" + name);
    nuvemo::testing::writeFile(real, text, 0644);
    std::filesystem::create_symlink(real, config);
    return real;
  }

  // An install through the linked config: the link stays, the real file is backed up beside itself.
  void expectInstalledThroughLink(const base::Result<WriteResult>& res, const std::string& real) const {
    ASSERT_TRUE(res.has_value()) << res.error().text();
    EXPECT_EQ(res->ConfigPath, config);
    EXPECT_EQ(res->BackupPath, real + "-bak");
    EXPECT_TRUE(std::filesystem::is_symlink(config));
  }

  // Remove through the linked config: it removes the entry and keeps the link.
  void expectRemovedThroughLink() const {
    W w;
    auto removed = w.Remove(base::Context::background(), config);
    ASSERT_TRUE(removed.has_value()) << removed.error().text();
    EXPECT_TRUE(removed->Removed);
    EXPECT_TRUE(std::filesystem::is_symlink(config));
  }

  // Verify of a fresh install fails with message once rel, inside the home, is gone.
  void expectVerifyFailsWithout(const std::string& rel, const std::string& message) {
    auto res = install();
    ASSERT_TRUE(res.has_value());
    std::filesystem::remove(home + "/" + rel);
    W w;
    auto st = w.Verify(base::Context::background(), &*res);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(opOf(st.error()), "verify");
    EXPECT_NE(st.error().text().find(message), std::string::npos) << st.error().text();
  }

  Sandbox sb;
  std::string home;
  std::string config;
  WriteParams params;
};

}  // namespace nuvemo::plugin::testutil
