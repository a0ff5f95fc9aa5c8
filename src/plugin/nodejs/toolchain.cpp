#include "plugin/nodejs/toolchain.h"

#include <cctype>

#include "base/strings.h"
#include "plugin/toolkit/mcp.h"
#include "plugin/toolkit/settings.h"
#include "sys/files.h"
#include "sys/lookpath.h"
#include "sys/process.h"

namespace nuvemo::plugin::nodejs {

using namespace std::chrono_literals;

namespace {

// Leading decimal digits of s, or nullopt when there are none.
std::optional<int> leadingInt(std::string_view s) {
  int v = 0;
  size_t i = 0;
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) != 0; ++i) {
    if (v > 100000) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  if (i == 0) return std::nullopt;
  return v;
}

std::string_view versionText(std::string_view output) {
  std::string_view v = base::trimSpace(output);
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  return v;
}

base::Result<std::string> resolve(std::string_view name) { return sys::lookPath(name); }

}  // namespace

base::Result<std::string> NpmRootGlobal(const base::Context& ctx, std::chrono::milliseconds waitDelay) {
  auto npm = resolve("npm");
  if (!npm) return base::fail(npm.error());
  sys::ProcessRequest spec;
  spec.argv = {*npm, "root", "-g"};
  spec.stderrMode = sys::Output::ToStderr;
  spec.waitDelay = waitDelay;
  auto r = sys::runProcess(ctx, spec);
  if (!r.ok()) return base::fail(r.error);
  return std::string(base::trimSpace(r.out));
}

base::Status NpmInstallGlobal(const base::Context& ctx, const std::string& pkg, std::chrono::milliseconds waitDelay) {
  auto npm = resolve("npm");
  if (!npm) return base::fail(npm.error());
  sys::ProcessRequest spec;
  spec.argv = {*npm, "install", "-g", pkg};
  spec.stdoutMode = sys::Output::ToStderr;
  spec.stderrMode = sys::Output::ToStderr;
  spec.waitDelay = waitDelay;
  auto r = sys::runProcess(ctx, spec);
  if (!r.ok()) return base::fail(r.error);
  return {};
}

BundleInstall NpmInstallBundle(const base::Context& ctx, const std::string& dir) {
  auto npm = resolve("npm");
  if (!npm) return BundleInstall{npm.error(), ""};
  sys::ProcessRequest spec;
  spec.argv = {*npm, "install", "--omit=dev", "--no-audit", "--no-fund"};
  spec.cwd = dir;
  spec.combineOutput = true;
  auto r = sys::runProcess(ctx, spec);
  return BundleInstall{r.error, r.out};
}

std::string nodeCommand() {
  std::string cmd = getenvOr("NUVCLI_NODE_CMD");
  return cmd.empty() ? "node" : cmd;
}

base::Result<int> parseNodeMajor(std::string_view output) {
  std::string_view v = versionText(output);
  std::string_view major = v.substr(0, v.find('.'));
  auto n = leadingInt(major);
  bool allDigits = major.find_first_not_of("0123456789") == std::string_view::npos;
  if (!n || !allDigits) {
    return base::fail("unexpected node version output " + base::goQuote(base::trimSpace(output)));
  }
  return *n;
}

base::Result<NodeVersion> parseNodeVersion(std::string_view output) {
  std::string_view v = versionText(output);
  size_t dot = v.find('.');
  auto major = leadingInt(v.substr(0, dot));
  std::optional<int> minor;
  if (dot != std::string_view::npos) minor = leadingInt(v.substr(dot + 1));
  if (!major || !minor) return base::fail("unexpected node version output " + base::goQuote(base::trimSpace(output)));
  return NodeVersion{*major, *minor};
}

base::Result<int> NodeMajorVersion(const base::Context& ctx) {
  auto node = resolve(nodeCommand());
  if (!node) return base::fail(node.error());
  sys::ProcessRequest spec;
  spec.argv = {*node, "-v"};
  auto r = sys::runProcess(ctx, spec, 10s);
  if (!r.ok()) return base::fail(r.error);
  return parseNodeMajor(r.out);
}

base::Result<NodeVersion> NodeVersionInDir(const base::Context& ctx, const std::string& dir) {
  sys::ProcessRequest spec;
  spec.argv = {sys::joinPath({dir, "node"}), "--version"};
  spec.waitDelay = 1s;
  auto r = sys::runProcess(ctx, spec, 2s);
  if (!r.ok()) return base::fail(r.error);
  return parseNodeVersion(r.out);
}

std::string npxCommand() { return plugin::npxCommand(); }

}  // namespace nuvemo::plugin::nodejs
