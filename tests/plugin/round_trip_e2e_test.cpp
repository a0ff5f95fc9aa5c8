// Install all twelve hosts into the demo home, full of the user's own settings, uninstall
// them all, and compare the home with what it was: every file the user had is back equal
// in value, and whatever else is left is listed below with the reason it may stay.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "base/strings.h"
#include "codec/json.h"
#include "codec/toml.h"
#include "demo_home_e2e.h"

namespace nuvemo::plugin {
namespace {

// What the demo brings along rather than the user: its inputs and the program's own folders.
const std::vector<std::string> kNotTheUsers{
    "demo.env",
    ".demo-bin",
    "claude-code-plugin",
    "kimicode-bundle",
    // The program's data folder: install marks (which the importer still needs after an
    // uninstall, to leave the sessions the host's own plugin sent) and locks.
    ".local/share/nuvcli",
    // The pinned pnpm shim, shared by every DeepSeek Harness install and never removed.
    ".cache/nuvcli",
    // The program's configuration folder, made by every command.
    ".config/nuvcli",
};

struct Tree {
  std::map<std::string, std::string> files;
  std::set<std::string> dirs;
};

bool under(const std::string& rel, const std::string& prefix) { return rel == prefix || rel.starts_with(prefix + "/"); }

Tree take(const std::string& root) {
  Tree t;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    bool skip = false;
    for (const auto& p : kNotTheUsers) skip = skip || under(rel, p);
    if (skip) {
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) continue;
    if (it->is_directory()) {
      t.dirs.insert(rel);
    } else if (it->is_regular_file()) {
      t.files[rel] = nuvemo::testing::readFile(it->path());
    }
  }
  return t;
}

// Why a file or folder that was not there before may be left: the first rule that fits.
struct Residue {
  const char* prefix;
  const char* reason;
};
const Residue kAllowed[] = {
    {".claude/plugins", "Claude Code's own plugin registry, which its `claude plugin` commands create"},
    {".claude/settings.json", "Claude Code's user settings, where `claude plugin` commands leave empty plugin maps"},
    // The launcher's own work in its profile workspaces (packages, lock file, manifest),
    // as after any `dsh plugin add` and `dsh plugin remove` the user runs.
    {".dsh/profiles/web", "the web profile DeepSeek Harness's launcher created when asked to add a package"},
    {".dsh/profiles/headless/node_modules", "the profile's packages, managed by the launcher's pnpm"},
    {".dsh/profiles/headless/package.json", "the profile manifest the launcher writes"},
    {".dsh/profiles/headless/pnpm-lock.yaml", "the profile's lock file, written by pnpm"},
    {".dsh/profiles/headless/pnpm-workspace.yaml", "the profile's workspace file, written by the launcher"},
};

const char* allowedReason(const std::string& rel, const Tree& before) {
  if (rel.ends_with("-bak")) {
    auto original = before.files.find(rel.substr(0, rel.size() - 4));
    // The user's own file from before the install, kept as its backup.
    if (original != before.files.end()) return "backup of the user's file";
  }
  for (const auto& r : kAllowed) {
    if (under(rel, r.prefix)) return r.reason;
  }
  return nullptr;
}

bool sameValue(const std::string& rel, const std::string& a, const std::string& b) {
  // JSON files come back equal in value; their key order and indentation may differ.
  if (rel.ends_with(".json")) {
    auto x = codec::parseJSON(a);
    auto y = codec::parseJSON(b);
    return x && y && *x == *y;
  }
  // TOML keeps the user's comments and tables; blank lines between tables may move.
  if (rel.ends_with(".toml")) {
    auto x = codec::parseTOML(a);
    auto y = codec::parseTOML(b);
    bool comments = true;
    for (const auto& line : base::split(a, "\n")) {
      if (line.starts_with("#")) comments = comments && contains(b, line);
    }
    return x && y && *x == *y && comments;
  }
  return a == b;  // YAML, env and patch files keep their bytes
}

TEST_F(AllHostsE2E, UninstallGivesBackWhatTheInstallTook) {
  const Tree before = take(demoHome);
  std::vector<std::string> hosts(kHosts.begin(), kHosts.end());
  std::vector<std::string> install{"plugin", "install"};
  install.insert(install.end(), hosts.begin(), hosts.end());
  install.insert(install.end(), {"--no-prompt", "--format", "json"});
  RunResult r = run(install);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  std::vector<std::string> uninstall{"plugin", "uninstall"};
  uninstall.insert(uninstall.end(), hosts.begin(), hosts.end());
  uninstall.insert(uninstall.end(), {"--yes", "--format", "json"});
  r = run(uninstall);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  Value out = json(r);
  const Value* removed = out.find("data") ? out.find("data")->find("removed") : nullptr;
  ASSERT_NE(removed, nullptr) << r.out;
  EXPECT_EQ(removed->asArray().size(), kHosts.size()) << r.out;

  const Tree after = take(demoHome);
  for (const auto& [rel, text] : before.files) {
    auto now = after.files.find(rel);
    ASSERT_NE(now, after.files.end()) << rel << " is gone";
    EXPECT_TRUE(sameValue(rel, text, now->second)) << rel << "\nbefore:\n" << text << "\nafter:\n" << now->second;
  }
  for (const auto& [rel, text] : after.files) {
    EXPECT_FALSE(contains(text, "nvt_")) << rel << " still holds an agent token";
    if (before.files.count(rel) == 0) {
      const char* reason = allowedReason(rel, before);
      EXPECT_NE(reason, nullptr) << "left behind: " << rel;
      // What a host's own tool keeps names nothing of ours any more.
      if (reason != nullptr && !rel.ends_with("-bak")) {
        EXPECT_FALSE(contains(text, "nuvemo")) << rel << ": " << text;
      }
    }
  }
  for (const auto& rel : after.dirs) {
    // Folders that only hold the program's own folders above.
    bool parentOfOurs = false;
    for (const auto& p : kNotTheUsers) parentOfOurs = parentOfOurs || p.starts_with(rel + "/");
    if (before.dirs.count(rel) == 0 && !parentOfOurs) {
      EXPECT_NE(allowedReason(rel, before), nullptr) << "folder left behind: " << rel;
    }
  }
}

}  // namespace
}  // namespace nuvemo::plugin
