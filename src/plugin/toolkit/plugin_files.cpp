/*
 * Copies a plugin's embedded files to disk, deletes such a folder again, and tests an API base
 * against the transport rule of the installed code. The functions share no state, but order
 * matters to the caller: the API base check belongs before writeEmbeddedPlugin, so that a refused
 * address leaves the disk untouched.
 */
#include "plugin/toolkit/plugin_files.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "base/strings.h"
#include "core/url.h"
#include "output/cli_error.h"
#include "plugin/embedded_assets.h"
#include "plugin/toolkit/config_io.h"
#include "sys/files.h"

namespace nuvemo::plugin {

using output::IOErr;

base::Status writeEmbeddedPlugin(const EmbeddedPluginTarget& target) {
  auto files = embeddedFiles(target.assetRoot);
  // An asset root without files would otherwise pass as a successful install that wrote nothing.
  if (files.empty())
    return base::fail(output::Internal(base::Error("no embedded plugin files for " + std::string(target.assetRoot))));
  for (const EmbeddedFile& f : files) {
    std::string path = sys::joinPath({target.pluginsDir, f.path});
    // Done for each file because its relative path may contain folders of its own. A failure stops
    // the loop and leaves the files written so far.
    if (auto st = sys::mkdirAll(sys::dirName(path), 0755); !st) {
      return base::fail(IOErr(target.pluginDir, target.mkdirOp, st.error()));
    }
    if (auto st = writeFileAtomic(path, f.bytes, 0644); !st) return base::fail(IOErr(path, target.writeOp, st.error()));
  }
  return {};
}

base::Status removePluginTree(const std::string& dir) {
  std::error_code ec;
  // remove_all does not treat a missing path as an error, so removing twice succeeds.
  std::filesystem::remove_all(dir, ec);
  if (ec) return base::fail(base::Error("remove " + dir + ": " + ec.message()));
  // The "plugins" folder the install made for it goes too once nothing else is in it.
  ::rmdir(sys::dirName(dir).c_str());
  return {};
}

base::Status requireTokenSafeAPIBase(const std::string& apiBaseURL, const std::string& hostName) {
  auto u = core::parseURL(apiBaseURL);
  std::string host;
  if (u) {
    // Lower case lets "LOCALHOST" match the comparison below.
    host = base::toLower(u->host);
    // Drop the port; a bracketed IPv6 literal keeps its address.
    if (base::startsWith(host, "[")) {
      // For "[::1]:8080" the bracket closes at 4, so 3 characters from position 1 give "::1".
      host = host.substr(1, host.find(']') == std::string::npos ? std::string::npos : host.find(']') - 1);
    } else if (size_t colon = host.rfind(':'); colon != std::string::npos) {
      host = host.substr(0, colon);
    }
  }
  bool loopback = host == "127.0.0.1" || host == "localhost" || host == "::1";
  if (u && !host.empty() && (u->scheme == "https" || (u->scheme == "http" && loopback))) return {};
  return base::fail(output::Invalid(
      "API base " + apiBaseURL + " is not https: the " + hostName +
          " plugin sends its agent token only over https or plain http to this machine (localhost, 127.0.0.1, ::1), "
          "so its memory would stay silent",
      "Point the API base at an https:// URL (api_base_url in the nuvcli config file or NUVCLI_API_BASE_URL), then "
      "retry install"));
}

}  // namespace nuvemo::plugin
