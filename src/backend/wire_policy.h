#pragma once
// What every request of this program must respect on the wire: no secret in clear text
// to another machine, no redirect to another origin, the stall limit, and the private
// certificate authorities the environment names.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "output/cli_error.h"

namespace nuvemo::backend {

// A transfer that moves no byte for this long fails.
inline constexpr std::chrono::milliseconds kStallLimit{60000};
// Tests shorten the stall limit through this variable (a duration such as "500ms").
inline constexpr const char* kStallLimitEnv = "NUVCLI_HTTP_STALL_LIMIT";

// 127.0.0.0/8, ::1 or localhost (host without port and brackets).
bool isLoopbackHost(std::string_view host);

// Why the URL must not be requested at all (plain http to a host that is not loopback);
// none when it may be.
std::optional<std::string> plainHTTPRefusal(std::string_view url);
inline constexpr const char* kPlainHTTPHint = "Use an https:// API base URL";
// The invalid_args error for an API base that plainHTTPRefusal refuses, checked before a
// command sends anything; none for an acceptable one.
std::optional<output::CLIError> refusedAPIBase(std::string_view apiBaseURL);

// Why a redirect from `from` to `to` must not be followed (another scheme, host or port);
// none when it may be.
std::optional<std::string> redirectRefusal(std::string_view from, std::string_view to);

// kStallLimit unless the environment sets a positive duration.
std::chrono::milliseconds stallLimit();

// Adds SSL_CERT_FILE and SSL_CERT_DIR to the trust store of an OpenSSL context (an
// SSL_CTX*); the system store stays trusted.
void addEnvironmentCAs(void* sslCtx);
// Whether SSL_CERT_FILE or SSL_CERT_DIR is set.
bool environmentNamesCAs();

}  // namespace nuvemo::backend
