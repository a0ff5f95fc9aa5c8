#pragma once
// What this program runs of the user's Node.js toolchain (npm, npx, node) and what it
// reads back (the DeepSeek Harness launcher: dsh_launcher.h). Callers word the messages; a tool missing
// from the search path is found before anything runs and unwraps to sys::kExecNotFound.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace nuvemo::plugin::nodejs {

inline constexpr int kMinNodeMajor = 18;
inline constexpr const char* kDefaultPnpmVersion = "11.23.0";

struct NodeVersion {
  int major = 0;
  int minor = 0;
  bool atLeast(int maj, int min) const { return major > maj || (major == maj && minor >= min); }
};
inline constexpr NodeVersion kMinDshNode{22, 19};

// `npm root -g`: the trimmed global module root. The child is waited for at most
// `waitDelay` after the context ends.
base::Result<std::string> NpmRootGlobal(const base::Context& ctx,
                                        std::chrono::milliseconds waitDelay = std::chrono::seconds(5));
// `npm install -g <pkg>` with its output on standard error; exit status only.
base::Status NpmInstallGlobal(const base::Context& ctx, const std::string& pkg,
                              std::chrono::milliseconds waitDelay = std::chrono::seconds(5));

struct BundleInstall {
  base::Error err;     // empty on success
  std::string output;  // standard output and error together, for the caller's message
};
// `npm install --omit=dev --no-audit --no-fund` inside a staged bundle.
BundleInstall NpmInstallBundle(const base::Context& ctx, const std::string& dir);

// NUVCLI_NODE_CMD when set, else "node".
std::string nodeCommand();
// "v20.11.1" → 20: a leading "v" dropped, the digits before the first ".".
base::Result<int> parseNodeMajor(std::string_view output);
// "v22.19.0" → {22, 19}.
base::Result<NodeVersion> parseNodeVersion(std::string_view output);
// `node -v` (at most 10 s) and its major version.
base::Result<int> NodeMajorVersion(const base::Context& ctx);
// `<dir>/node --version` within 2 s.
base::Result<NodeVersion> NodeVersionInDir(const base::Context& ctx, const std::string& dir);

// "npx", or "npx.cmd" on Windows.
std::string npxCommand();

}  // namespace nuvemo::plugin::nodejs
