#include "output/cli_error.h"

#include <fmt/format.h>

namespace nuvemo::output {

ExitCode exitCodeFor(const ErrorType& type) {
  if (type == "invalid_args") return ExitValidation;
  if (type == "auth" || type == "not_logged_in") return ExitAuth;
  if (type == "network") return ExitNetwork;
  if (type == "io" || type == "internal") return ExitInternal;
  if (type == "cancelled") return ExitCancelled;
  return ExitAPI;
}

std::string CLIError::text() const {
  if (wrapped) return fmt::format("{}: {}: {}", type, message, wrapped.text());
  return fmt::format("{}: {}", type, message);
}

base::Error CLIError::toError() const { return base::Error::withPayload(text(), *this, &wrapped); }

std::string ExitError::text() const { return fmt::format("nuvcli exited with code {}", code); }

base::Error exitErrorValue(ExitCode code) {
  ExitError e{code};
  return base::Error::withPayload(e.text(), e);
}

const ExitError* asExitError(const base::Error& e) { return e.as<ExitError>(); }

CLIError Invalid(std::string message, std::string hint) {
  return CLIError{"invalid_args", 0, std::move(message), std::move(hint), {}, {}};
}

CLIError InvalidFlag(const std::string& flag, const std::string& reason) {
  codec::Value detail = codec::Value::object();
  detail["flag"] = flag;
  detail["reason"] = reason;
  return CLIError{"invalid_args", 0, fmt::format("invalid value for --{}: {}", flag, reason), "", detail, {}};
}

CLIError IOErr(const std::string& path, const std::string& op, const base::Error& cause) {
  std::string msg =
      cause ? fmt::format("{} failed on {}: {}", op, path, cause.text()) : fmt::format("{} failed on {}", op, path);
  codec::Value detail = codec::Value::object();
  detail["path"] = path;
  detail["op"] = op;
  return CLIError{"io", 0, std::move(msg), "Check file permissions and disk space", detail, cause};
}

CLIError Internal(const base::Error& cause) {
  return CLIError{"internal",
                  0,
                  cause ? cause.text() : std::string("internal error"),
                  "Run `nuvcli doctor` and report this issue if it persists",
                  {},
                  cause};
}

CLIError Conflict(std::string message, codec::Value detail) {
  return CLIError{"conflict", 0, std::move(message), "", std::move(detail), {}};
}

CLIError Cancelled(std::string message, codec::Value detail) {
  return CLIError{"cancelled", 0, std::move(message), "", std::move(detail), {}};
}

CLIError AuthErr(std::string message, std::string hint, const std::string& apiKeyPrefix) {
  codec::Value detail = codec::Value::object();
  if (!apiKeyPrefix.empty()) detail["apiKeyPrefix"] = apiKeyPrefix;
  return CLIError{"auth", 0, std::move(message), std::move(hint), detail, {}};
}

CLIError NotLoggedIn() {
  return CLIError{"not_logged_in", 0, "Not logged in", "Run `nuvcli auth login` first", {}, {}};
}

CLIError UploadTokenMissing() {
  return CLIError{"not_logged_in",
                  0,
                  "Upload credential (agent token) not found",
                  "Run `nuvcli auth login` to register this CLI for uploads",
                  {},
                  {}};
}

CLIError Network(const std::string& host, const base::Error& cause) {
  codec::Value detail = codec::Value::object();
  detail["host"] = host;
  detail["cause"] = cause ? cause.text() : std::string();
  return CLIError{"network", 0, "Network error contacting Nuvemo", "Check your network and retry", detail, cause};
}

CLIError RateLimit(int retryAfterSec) {
  codec::Value detail = codec::Value::object();
  if (retryAfterSec > 0) detail["retryAfterSec"] = retryAfterSec;
  return CLIError{"rate_limit", 0, "rate limited by Nuvemo", "Wait the indicated delay then retry", detail, {}};
}

CLIError Upstream(int code, std::string message, const std::string& requestID) {
  codec::Value detail = codec::Value::object();
  if (!requestID.empty()) detail["requestId"] = requestID;
  return CLIError{"upstream", code, std::move(message), "", detail, {}};
}

CLIError ClassifyError(const base::Error& err) {
  if (const CLIError* ce = err.as<CLIError>()) return *ce;
  if (err.is(base::kCancelled) || err.is(base::kDeadlineExceeded)) {
    return CLIError{"cancelled", 0, "operation cancelled", "", {}, {}};
  }
  return Internal(err);
}

}  // namespace nuvemo::output
