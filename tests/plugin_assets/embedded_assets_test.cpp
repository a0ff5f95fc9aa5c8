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

// Must stay above kSharedClient, which is read through it: namespace-scope objects of one source
// file are initialised from top to bottom.
const fs::path kAssets = fs::path(NUVEMO_SOURCE_DIR) / "src" / "plugin" / "assets";

// A file that cannot be opened gives an empty string and no error, so the tests check for
// emptiness before they rely on a comparison.
std::string readBinary(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool installable(const fs::path& relative) {
  // Each component is tested, so files under a dot folder are left out too. The path has to be
  // relative, or a dot folder above the checkout would rule out everything.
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

// A missing path fails the test without stopping it and gives an empty string, in which a later
// search for a non-empty block fails as well.
std::string embedded(const std::string& root, const std::string& path) {
  for (const auto& file : embeddedFiles(root)) {
    if (file.path == path) return std::string(file.bytes);
  }
  ADD_FAILURE() << root << "/" << path << " is not embedded";
  return "";
}

const std::string kSharedClient = readBinary(kAssets / "shared" / "client.py");

// What the build makes of a source: each line "# @include <file>" replaced by that file.
std::string withIncludes(const fs::path& source) {
  std::string text = readBinary(source);
  const std::string marker = "# @include ";
  // The search restarts from the top after each replacement, so include lines inside an included
  // file are expanded too; sources must not include one another in a circle.
  for (size_t at; (at = text.find(marker)) != std::string::npos;) {
    const size_t eol = text.find('\n', at);
    if (eol == std::string::npos) {
      ADD_FAILURE() << source << ": an include line without a line feed";
      break;
    }
    // With "# @include shared/api_base.py" at offset 0, the marker takes 11 characters and the
    // line feed is at 29: the name is 18 long and 30 characters are replaced. The included text
    // brings its own final line feed.
    const std::string name = text.substr(at + marker.size(), eol - at - marker.size());
    text.replace(at, eol + 1 - at, readBinary(kAssets / name));
  }
  return text;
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
    // Keeps the end iterator below within the vector. Only the leading entries are compared, so
    // files listed after them do not break this test.
    ASSERT_GE(paths.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + expected.size()), expected);
  }
  EXPECT_TRUE(embeddedFiles("openclaw").empty());
  // "shared" is a real folder among the assets, yet it must not be offered as a plugin root.
  EXPECT_TRUE(embeddedFiles("shared").empty());
  EXPECT_TRUE(embeddedFiles("").empty());
}

// The shared modules, filled in for each plugin; the source tree has no other copy.
TEST(embedded_assets, SharedModulesAreFilledInPerPlugin) {
  // Without this placeholder the replacements below would change nothing and both plugins would
  // expect the same text; an unreadable shared client is caught here too.
  ASSERT_NE(kSharedClient.find("_USER_AGENT_PRODUCT = \"@PLUGIN_PRODUCT@\"\n"), std::string::npos);
  const struct {
    std::string root, path, expected;
  } clients[] = {
      {"hermes", "nuvemo/client.py",
       nuvemo::base::replaceAll(kSharedClient, "@PLUGIN_PRODUCT@", "nuvemo-hermes-provider")},
      {"tansy", "nuvemo-memory/nuvemo_tansy/client.py",
       nuvemo::base::replaceAll(kSharedClient, "@PLUGIN_PRODUCT@", "nuvemo-tansy-plugin")},
  };
  for (const auto& c : clients) {
    SCOPED_TRACE(c.root + "/" + c.path);
    EXPECT_TRUE(embedded(c.root, c.path) == c.expected) << "embedded bytes differ from the shared client filled in";
    EXPECT_FALSE(fs::exists(kAssets / c.root / c.path)) << "a second copy of the client";
  }
  const struct {
    const char* shared;
    const char* hermes;
    const char* tansy;
  } blocks[] = {
      {"message_helpers.py", "nuvemo/__init__.py", "nuvemo-memory/nuvemo_tansy/backend.py"},
      {"api_base.py", "nuvemo/config.py", "nuvemo-memory/nuvemo_tansy/config.py"},
  };
  for (const auto& b : blocks) {
    SCOPED_TRACE(b.shared);
    const std::string block = readBinary(kAssets / "shared" / b.shared);
    // An empty block would be found at position 0 of any text, and both searches would pass
    // without proving anything.
    ASSERT_FALSE(block.empty());
    EXPECT_NE(embedded("hermes", b.hermes).find(block), std::string::npos);
    EXPECT_NE(embedded("tansy", b.tansy).find(block), std::string::npos);
  }
  for (const std::string root : {"hermes", "tansy"}) {
    for (const auto& file : embeddedFiles(root)) {
      SCOPED_TRACE(std::string(file.path));
      EXPECT_EQ(file.bytes.find("@PLUGIN_PRODUCT@"), std::string::npos) << "a placeholder is left";
      EXPECT_EQ(file.bytes.find("# @include "), std::string::npos) << "an include is left";
    }
  }
}

TEST(embedded_assets, EveryOtherFileMatchesTheSourceTree) {
  for (const std::string root : {"hermes", "tansy"}) {
    SCOPED_TRACE(root);
    const auto paths = embeddedPaths(root);
    std::set<std::string> expected = filesOnDisk(root);
    // The client is made from the shared source and has no file in the plugin's folder, so it is
    // added to the disk listing by hand.
    expected.insert(root == "hermes" ? "nuvemo/client.py" : "nuvemo-memory/nuvemo_tansy/client.py");
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()), expected);
    // The set comparison hides repeats: seven entries with one repeated make a set of six, which
    // only the size shows.
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size()) << "duplicate entries";
    for (const auto& file : embeddedFiles(root)) {
      SCOPED_TRACE(std::string(file.path));
      // Passes over the client, whose bytes the previous test compares.
      if (!fs::exists(kAssets / root / file.path)) continue;
      const auto onDisk = withIncludes(kAssets / root / file.path);
      ASSERT_FALSE(onDisk.empty());
      EXPECT_EQ(file.bytes.size(), onDisk.size());
      EXPECT_TRUE(file.bytes == onDisk) << "embedded bytes differ from the file";
    }
  }
}
