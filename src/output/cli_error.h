#pragma once
// The typed error every layer returns to the command frame, and its exit codes.
#include <string>

#include "base/error.h"
#include "codec/value.h"

namespace nuvemo::output {

using ExitCode = int;
inline constexpr ExitCode ExitOK = 0;
inline constexpr ExitCode ExitAPI = 1;
inline constexpr ExitCode ExitValidation = 2;
inline constexpr ExitCode ExitAuth = 3;
inline constexpr ExitCode ExitNetwork = 4;
inline constexpr ExitCode ExitInternal = 5;
inline constexpr ExitCode ExitCancelled = 130;

// Type strings ("invalid_args", "auth", ...); any other string maps to ExitAPI.
using ErrorType = std::string;
ExitCode exitCodeFor(const ErrorType& type);

struct CLIError {
  ErrorType type;
  int code = 0;
  std::string message;
  std::string hint;
  codec::Value detail;  // null when absent, else an object
  base::Error wrapped;

  // "%s: %s: %v" with a wrapped cause, else "%s: %s".
  std::string text() const;
  // The error value carrying this CLIError (and unwrapping to `wrapped`).
  base::Error toError() const;
  operator base::Error() const { return toError(); }
};

// The error returned by rendering a failure; main exits with its code.
struct ExitError {
  ExitCode code;
  std::string text() const;  // "nuvcli exited with code N"
};
base::Error exitErrorValue(ExitCode code);
const ExitError* asExitError(const base::Error& e);

CLIError Invalid(std::string message, std::string hint);
CLIError InvalidFlag(const std::string& flag, const std::string& reason);
CLIError IOErr(const std::string& path, const std::string& op, const base::Error& cause);
CLIError Internal(const base::Error& cause);
CLIError Conflict(std::string message, codec::Value detail);
CLIError Cancelled(std::string message, codec::Value detail);
CLIError AuthErr(std::string message, std::string hint, const std::string& apiKeyPrefix);
CLIError NotLoggedIn();
CLIError UploadTokenMissing();
CLIError Network(const std::string& host, const base::Error& cause);
CLIError RateLimit(int retryAfterSec);
CLIError Upstream(int code, std::string message, const std::string& requestID);

// Any error as a CLIError: typed errors unchanged, cancellations as "cancelled",
// everything else as Internal.
CLIError ClassifyError(const base::Error& err);

}  // namespace nuvemo::output
