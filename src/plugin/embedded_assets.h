#pragma once
// The plugin folders this program installs into agent hosts, compiled in byte for byte
// from src/plugin/assets (see cmake/EmbedAssets.cmake).

#include <span>
#include <string_view>

namespace nuvemo::plugin {

struct EmbeddedFile {
  std::string_view path;   // relative to the host's plugin directory, e.g. "nuvemo/__init__.py"
  std::string_view bytes;  // the file's exact contents
};

// Files of one host's plugin folder ("hermes" or "tansy") in install order;
// empty for an unknown host.
std::span<const EmbeddedFile> embeddedFiles(std::string_view root);

}  // namespace nuvemo::plugin
