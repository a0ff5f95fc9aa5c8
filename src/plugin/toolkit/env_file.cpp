#include "plugin/toolkit/env_file.h"

#include <fmt/format.h>

#include <string_view>

#include "output/cli_error.h"
#include "plugin/toolkit/config_io.h"
#include "sys/files.h"

namespace nuvemo::plugin {

namespace {

std::string uninstallStep(const Platform& platform) {
  if (platform == "claude-code") return "run `claude plugin uninstall nuvemo`";
  if (platform == "codex") return "run `codex plugin uninstall nuvemo@nuvemo` and remove the Nuvemo MCP entry";
  if (platform == "kimicode") return "remove the nuvemo plugin from Kimi Code (`/plugins remove nuvemo`)";
  if (platform == "dsh") return "restart DeepSeek Harness after removing the managed patch";
  return "remove the nuvemo plugin from the host";
}

bool hasControl(std::string_view v) { return v.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

}  // namespace

base::Result<std::string> envVariableLines(const WriteParams& params) {
  const std::pair<const char*, const std::string*> values[] = {
      {"NUVEMO_API_BASE", &params.APIBaseURL},
      {"NUVEMO_AGENT_ID", &params.AgentID},
      {"NUVEMO_AGENT_TOKEN", &params.AgentToken},
  };
  for (const auto& [name, value] : values) {
    if (hasControl(*value)) {
      return base::fail(fmt::format("{} contains illegal control characters; refusing to write env file", name));
    }
  }
  return fmt::format("NUVEMO_API_BASE={}\nNUVEMO_AGENT_ID={}\nNUVEMO_AGENT_TOKEN={}\n", params.APIBaseURL,
                     params.AgentID, params.AgentToken);
}

base::Result<std::string> buildEnvFileBody(const Platform& platform, const WriteParams& params) {
  auto lines = envVariableLines(params);
  if (!lines) return lines;
  return fmt::format(
      "# Managed by nuvcli plugin install {0} — do not edit by hand.\n"
      "# Re-run `nuvcli plugin install {0}` to refresh the token.\n"
      "# To remove: run `nuvcli plugin uninstall {0} --yes`.\n"
      "# Host-managed registries may still require: {1}.\n"
      "{2}",
      platform, uninstallStep(platform), *lines);
}

base::Status writeEnvFile(const std::string& path, std::string_view body) {
  return writeFileThroughLink(path, body, 0600);
}

base::Result<bool> removeEnvFile(const std::string& path) {
  std::string backup = path + "-bak";
  if (auto st = sys::removeFile(backup); !st && !st.error().is(base::kNotExist)) {
    return base::fail(output::IOErr(backup, "remove-env", st.error()));
  }
  auto info = sys::lstatPath(path);
  if (!info) {
    if (info.error().is(base::kNotExist)) return false;
    return base::fail(output::IOErr(path, "remove-env", info.error()));
  }
  base::Status st = info->isSymlink() ? writeEnvFile(path, "") : sys::removeFile(path);
  if (!st && !st.error().is(base::kNotExist)) return base::fail(output::IOErr(path, "remove-env", st.error()));
  return true;
}

base::Status checkEnvFileTarget(const std::string& envPath) {
  if (auto target = settingsTarget(envPath); !target) return base::fail(target.error());
  return {};
}

base::Result<WritePlan> envFilePlan(const Platform& platform, const std::string& envPath, codec::Value preview) {
  if (auto st = checkEnvFileTarget(envPath); !st) return base::fail(st.error());
  preview["agentId"] = "agt_<assigned-on-commit>";
  preview["agentToken"] = "nvt_<assigned-on-commit>";
  WritePlan plan;
  plan.platform = platform;
  plan.ConfigPath = envPath;
  plan.PreviewEntry = std::move(preview);
  if (auto info = sys::statPath(envPath)) {
    plan.SnapshotModTime = info->mtimeNs;
    plan.SnapshotSize = static_cast<int64_t>(info->size);
    plan.WillReplace = true;
  } else {
    plan.WillCreate = true;
  }
  return plan;
}

base::Status verifyEnvFileToken(const std::string& envPath) {
  auto env = sys::readFile(envPath);
  if (!env) return base::fail(output::IOErr(envPath, "verify", env.error()));
  if (env->find("NUVEMO_AGENT_TOKEN=nvt_") == std::string::npos) {
    return base::fail(output::IOErr(envPath, "verify", base::Error("nuvemo.env has no agent token")));
  }
  return {};
}

}  // namespace nuvemo::plugin
