// Every #include "..." under src/ points to its own folder or down the layer order that
// src/LAYERS writes, so the folders never form a cycle.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/build_paths.h"

namespace {

namespace fs = std::filesystem;

const fs::path& srcDir() {
  static const fs::path dir = fs::path(NUVEMO_SOURCE_DIR) / "src";
  return dir;
}

// The ranks of src/LAYERS: each folder's line, counting from 0, and the folders below each.
struct LayerOrder {
  std::map<std::string, size_t> rank;
  std::vector<std::vector<std::string>> lines;

  std::string below(size_t line) const {
    std::string out;
    for (size_t i = 0; i < line; ++i) {
      for (const auto& folder : lines[i]) out += (out.empty() ? "" : ", ") + folder;
    }
    return out.empty() ? "nothing" : out;
  }
};

LayerOrder readLayerOrder() {
  LayerOrder order;
  std::ifstream in(srcDir() / "LAYERS");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line.substr(0, line.find('#')));
    std::vector<std::string> folders;
    for (std::string w; words >> w;) {
      order.rank.emplace(w, order.lines.size());
      folders.push_back(w);
    }
    if (!folders.empty()) order.lines.push_back(std::move(folders));
  }
  return order;
}

// The folder of a path under src/: its first component, or its stem for a file at the top.
std::string folderOf(const fs::path& rel) {
  auto first = *rel.begin();
  return rel.has_parent_path() ? first.string() : rel.stem().string();
}

struct Include {
  int line;
  std::string path;
};

std::vector<Include> quotedIncludes(const fs::path& file) {
  std::vector<Include> out;
  std::ifstream in(file);
  std::string text;
  for (int n = 1; std::getline(in, text); ++n) {
    size_t at = text.find_first_not_of(" \t");
    if (at == std::string::npos || text[at] != '#') continue;
    at = text.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || text.compare(at, 7, "include") != 0) continue;
    size_t open = text.find('"', at + 7);
    if (open == std::string::npos || text.find_first_not_of(" \t", at + 7) != open) continue;
    size_t close = text.find('"', open + 1);
    if (close != std::string::npos) out.push_back({n, text.substr(open + 1, close - open - 1)});
  }
  return out;
}

std::vector<fs::path> sourceFiles() {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(srcDir())) {
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h")) out.push_back(entry.path());
  }
  return out;
}

TEST(Layers, EveryFolderOfSrcHasOneRank) {
  const LayerOrder order = readLayerOrder();
  ASSERT_FALSE(order.lines.empty()) << "no layer order in " << srcDir() / "LAYERS";
  std::map<std::string, int> named;
  for (const auto& line : order.lines) {
    for (const auto& folder : line) ++named[folder];
  }
  for (const auto& [folder, times] : named) {
    EXPECT_EQ(times, 1) << "src/LAYERS names " << folder << " " << times << " times";
  }
  for (const auto& file : sourceFiles()) {
    const std::string folder = folderOf(file.lexically_relative(srcDir()));
    EXPECT_TRUE(order.rank.contains(folder)) << "src/LAYERS does not rank " << folder << ", the folder of " << file;
  }
}

TEST(Layers, IncludesPointDown) {
  const LayerOrder order = readLayerOrder();
  ASSERT_FALSE(order.lines.empty()) << "no layer order in " << srcDir() / "LAYERS";
  int checked = 0;
  for (const auto& file : sourceFiles()) {
    const fs::path rel = file.lexically_relative(srcDir());
    const std::string from = folderOf(rel);
    auto fromRank = order.rank.find(from);
    if (fromRank == order.rank.end()) continue;  // reported by EveryFolderOfSrcHasOneRank
    for (const auto& inc : quotedIncludes(file)) {
      ++checked;
      // A bare name is a header beside the file or one the build generates for it.
      if (inc.path.find('/') == std::string::npos) continue;
      const std::string to = inc.path.substr(0, inc.path.find('/'));
      if (to == from) continue;
      const std::string where =
          "src/" + rel.generic_string() + ":" + std::to_string(inc.line) + ": #include \"" + inc.path + "\"";
      auto toRank = order.rank.find(to);
      if (toRank == order.rank.end()) {
        ADD_FAILURE() << where << " names folder " << to << ", which src/LAYERS does not rank";
      } else if (toRank->second >= fromRank->second) {
        ADD_FAILURE() << where << " points " << (toRank->second == fromRank->second ? "sideways" : "up") << ": " << from
                      << " may include only its own folder and " << order.below(fromRank->second)
                      << " (the order in src/LAYERS)";
      }
    }
  }
  EXPECT_GT(checked, 500) << "the includes under " << srcDir() << " were not found";
}

}  // namespace
