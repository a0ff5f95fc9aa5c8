// The compiled-in plugin folders must match the source tree byte for byte.
#include "plugin/embedded_assets.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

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
  EXPECT_TRUE(embeddedFiles("").empty());
}

TEST(embedded_assets, EveryFileMatchesTheSourceTree) {
  for (const std::string root : {"hermes", "tansy"}) {
    SCOPED_TRACE(root);
    const auto paths = embeddedPaths(root);
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()), filesOnDisk(root));
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size()) << "duplicate entries";
    for (const auto& file : embeddedFiles(root)) {
      SCOPED_TRACE(std::string(file.path));
      const auto onDisk = readBinary(kAssets / root / file.path);
      ASSERT_FALSE(onDisk.empty());
      EXPECT_EQ(file.bytes.size(), onDisk.size());
      EXPECT_TRUE(file.bytes == onDisk) << "embedded bytes differ from the file";
    }
  }
}
