#include "backend/wire_policy.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstdlib>

#include "base/duration.h"
#include "base/strings.h"
#include "core/url.h"

namespace nuvemo::backend {

namespace {

struct Origin {
  std::string scheme;
  std::string host;  // lower-cased, without brackets
  std::string port;  // the scheme's default when the URL names none
};

std::optional<Origin> originOf(std::string_view url) {
  auto u = core::parseURL(url);
  if (!u || u->host.empty()) return std::nullopt;
  Origin o{u->scheme, base::toLower(u->host), ""};
  if (!o.host.empty() && o.host.front() == '[') {
    size_t close = o.host.find(']');
    if (close == std::string::npos) return std::nullopt;
    if (close + 1 < o.host.size() && o.host[close + 1] == ':') o.port = o.host.substr(close + 2);
    o.host = o.host.substr(1, close - 1);
  } else if (size_t colon = o.host.rfind(':'); colon != std::string::npos) {
    o.port = o.host.substr(colon + 1);
    o.host.resize(colon);
  }
  if (o.port.empty()) o.port = o.scheme == "https" ? "443" : o.scheme == "http" ? "80" : "";
  return o;
}

const char* envValue(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
  std::string h = base::toLower(host);
  if (h == "localhost" || h == "::1") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, h.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::optional<std::string> plainHTTPRefusal(std::string_view url) {
  auto o = originOf(url);
  if (!o || o->scheme != "http" || isLoopbackHost(o->host)) return std::nullopt;
  return "plain http:// is allowed only to a loopback address; set api_base_url (NUVCLI_API_BASE_URL) to an "
         "https:// URL";
}

std::optional<output::CLIError> refusedAPIBase(std::string_view apiBaseURL) {
  auto why = plainHTTPRefusal(apiBaseURL);
  if (!why) return std::nullopt;
  return output::Invalid("refusing to send credentials in clear text to " + base::goQuote(apiBaseURL) + ": " + *why,
                         kPlainHTTPHint);
}

std::optional<std::string> redirectRefusal(std::string_view from, std::string_view to) {
  auto a = originOf(from);
  auto b = originOf(to);
  if (!a || !b) return "not a URL";
  if (a->scheme == "https" && b->scheme == "http") return "https to http";
  if (a->scheme != b->scheme || a->host != b->host || a->port != b->port) return "another origin";
  return std::nullopt;
}

std::chrono::milliseconds stallLimit() {
  if (const char* v = envValue(kStallLimitEnv)) {
    if (auto d = base::parseDuration(v); d && d->count() > 0) {
      return std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(*d));
    }
  }
  return kStallLimit;
}

bool environmentNamesCAs() { return envValue("SSL_CERT_FILE") != nullptr || envValue("SSL_CERT_DIR") != nullptr; }

void addEnvironmentCAs(void* sslCtx) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
  if (store == nullptr) return;
  // A missing or unreadable file adds nothing; verification then fails on its own.
  if (const char* file = envValue("SSL_CERT_FILE")) X509_STORE_load_locations(store, file, nullptr);
  if (const char* dir = envValue("SSL_CERT_DIR")) X509_STORE_load_locations(store, nullptr, dir);
  ERR_clear_error();
}

}  // namespace nuvemo::backend
