#pragma once
// Plugin folders that this program writes into hosts whose own Python process loads them
// (Hermes, Tansy): the embedded files copied out, the folder taken away again, and the
// check that the installed code will accept the API base it is given.
#include <string>
#include <string_view>

#include "base/error.h"

namespace nuvemo::plugin {

struct EmbeddedPluginTarget {
  std::string_view assetRoot;  // "hermes" or "tansy"
  std::string pluginsDir;      // <host home>/plugins
  std::string pluginDir;       // the folder errors about directories name
  const char* mkdirOp;         // operation label of a failed mkdir
  const char* writeOp;         // operation label of a failed file write
};

// Writes the embedded files in install order: folders 0755, files 0644 written atomically.
// Files of the same names are replaced; other files in the folder stay.
base::Status writeEmbeddedPlugin(const EmbeddedPluginTarget& target);

// Deletes the folder and everything in it, then its parent when that is left empty; a
// missing folder is fine.
base::Status removePluginTree(const std::string& dir);

// The installed plugins send their bearer token only over https or plain http to this
// machine; any other API base is refused here (invalid_args) before anything is written.
base::Status requireTokenSafeAPIBase(const std::string& apiBaseURL, const std::string& hostName);

}  // namespace nuvemo::plugin
