// The compiled-in plugin folders are the source tree's files byte for byte; a module both
// plugins ship comes from one source, filled in per plugin.
#include "plugin/embedded_assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/strings.h"
#include "support/build_paths.h"

namespace fs = std::filesystem;
using nuvemo::plugin::embeddedFiles;

namespace {

const fs::path kAssets = fs::path(NUVEMO_SOURCE_DIR) / "src" / "plugin" / "assets";

std::string readBinary(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool installable(const fs::path& relative) {
  for (const auto& part : relative) {
    const std::string name = part.string();
    if (name == "__pycache__" || name.starts_with(".")) return false;
  }
  const auto ext = relative.extension();
  return ext != ".pyc" && ext != ".pyo";
}

std::set<std::string> filesOnDisk(const std::string& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(kAssets / root)) {
    if (!entry.is_regular_file()) continue;
    const auto relative = entry.path().lexically_relative(kAssets / root);
    if (installable(relative)) files.insert(relative.generic_string());
  }
  return files;
}

std::vector<std::string> embeddedPaths(const std::string& root) {
  std::vector<std::string> paths;
  for (const auto& file : embeddedFiles(root)) paths.emplace_back(file.path);
  return paths;
}

std::string embedded(const std::string& root, const std::string& path) {
  for (const auto& file : embeddedFiles(root)) {
    if (file.path == path) return std::string(file.bytes);
  }
  ADD_FAILURE() << root << "/" << path << " is not embedded";
  return "";
}

// The shared modules and the product word each plugin fills in.
const std::string kSharedClient = readBinary(kAssets / "shared" / "client.py");
const std::string kSharedHelpers = readBinary(kAssets / "shared" / "message_helpers.py");

// What the build makes of a file that includes the shared helpers.
std::string withHelpers(const fs::path& source) {
  std::string text = readBinary(source);
  const std::string line = "# @include shared/message_helpers.py\n";
  auto at = text.find(line);
  if (at == std::string::npos) return text;
  return text.replace(at, line.size(), kSharedHelpers);
}

}  // namespace

TEST(embedded_assets, HostFoldersComeInInstallOrder) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"hermes",
       {"nuvemo/__init__.py", "nuvemo/client.py", "nuvemo/config.py", "nuvemo/plugin.yaml", "nuvemo/README.md"}},
      {"tansy",
       {"nuvemo-memory/tansy-plugin.toml", "nuvemo-memory/README.md", "nuvemo-memory/nuvemo_tansy/__init__.py",
        "nuvemo-memory/nuvemo_tansy/backend.py", "nuvemo-memory/nuvemo_tansy/client.py",
        "nuvemo-memory/nuvemo_tansy/config.py"}},
  };
  for (const auto& [root, expected] : cases) {
    SCOPED_TRACE(root);
    const auto paths = embeddedPaths(root);
    ASSERT_GE(paths.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + expected.size()), expected);
  }
  EXPECT_TRUE(embeddedFiles("openclaw").empty());
  EXPECT_TRUE(embeddedFiles("shared").empty());
  EXPECT_TRUE(embeddedFiles("").empty());
}

// The shared client and helpers, filled in for each plugin; the source tree has no other copy.
TEST(embedded_assets, SharedModulesAreFilledInPerPlugin) {
  ASSERT_NE(kSharedClient.find("_USER_AGENT_PRODUCT = \"@PLUGIN_PRODUCT@\"\n"), std::string::npos);
  ASSERT_NE(kSharedHelpers.find("def _convert_messages("), std::string::npos);
  const struct {
    std::string root, path, expected;
  } cases[] = {
      {"hermes", "nuvemo/client.py",
       nuvemo::base::replaceAll(kSharedClient, "@PLUGIN_PRODUCT@", "nuvemo-hermes-provider")},
      {"tansy", "nuvemo-memory/nuvemo_tansy/client.py",
       nuvemo::base::replaceAll(kSharedClient, "@PLUGIN_PRODUCT@", "nuvemo-tansy-plugin")},
      {"hermes", "nuvemo/__init__.py", withHelpers(kAssets / "hermes" / "nuvemo" / "__init__.py")},
      {"tansy", "nuvemo-memory/nuvemo_tansy/backend.py",
       withHelpers(kAssets / "tansy" / "nuvemo-memory" / "nuvemo_tansy" / "backend.py")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root + "/" + c.path);
    const std::string bytes = embedded(c.root, c.path);
    EXPECT_EQ(bytes.find("@PLUGIN_PRODUCT@"), std::string::npos) << "a placeholder is left";
    EXPECT_EQ(bytes.find("# @include "), std::string::npos) << "an include is left";
    EXPECT_TRUE(bytes == c.expected) << "embedded bytes differ from the shared source filled in";
  }
  EXPECT_FALSE(fs::exists(kAssets / "hermes" / "nuvemo" / "client.py")) << "a second copy of the client";
  EXPECT_FALSE(fs::exists(kAssets / "tansy" / "nuvemo-memory" / "nuvemo_tansy" / "client.py"))
      << "a second copy of the client";
}

TEST(embedded_assets, EveryOtherFileMatchesTheSourceTree) {
  for (const std::string root : {"hermes", "tansy"}) {
    SCOPED_TRACE(root);
    const auto paths = embeddedPaths(root);
    std::set<std::string> expected = filesOnDisk(root);
    expected.insert(root == "hermes" ? "nuvemo/client.py" : "nuvemo-memory/nuvemo_tansy/client.py");
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()), expected);
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size()) << "duplicate entries";
    for (const auto& file : embeddedFiles(root)) {
      SCOPED_TRACE(std::string(file.path));
      if (!fs::exists(kAssets / root / file.path)) continue;
      const auto onDisk = withHelpers(kAssets / root / file.path);
      ASSERT_FALSE(onDisk.empty());
      EXPECT_EQ(file.bytes.size(), onDisk.size());
      EXPECT_TRUE(file.bytes == onDisk) << "embedded bytes differ from the file";
    }
  }
}
