#include "backend/http_client.h"

#include <fmt/format.h>

#include "backend/envelope.h"
#include "backend/transport.h"
#include "backend/wire_policy.h"
#include "codec/json.h"
#include "output/cli_error.h"

namespace nuvemo::backend {

namespace {

std::unexpected<base::Error> failWith(const output::CLIError& e) { return std::unexpected(e.toError()); }

template <typename T>
httpClient::ResultSink into(T& out) {
  return [&out](const codec::Value& v) { return fromValue(v, out); };
}

}  // namespace

httpClient::httpClient(std::string baseURL, std::shared_ptr<credential::Provider> cred)
    : baseURL_(normalizeBaseURL(baseURL)), cred_(std::move(cred)) {}

void httpClient::SetUserAgent(const std::string& ua) {
  std::lock_guard lock(mu_);
  ua_ = ua;
}

std::string httpClient::userAgent() const {
  std::lock_guard lock(mu_);
  return ua_;
}

base::Status httpClient::doRequest(const base::Context& ctx, const std::string& method, const std::string& path,
                                   const QueryValues& query, const codec::Value* in, const ResultSink& out,
                                   AuthMode auth) {
  auto url = joinURL(baseURL_, path, query);
  if (!url) return failWith(output::Internal(base::Error::wrap("build url", url.error())));

  HTTPRequest req;
  req.method = method;
  req.url = *url;
  req.userAgent = userAgent();
  req.headers.push_back("Accept: application/json");
  if (in != nullptr) {
    req.body = codec::writeJSON(*in);
    req.hasBody = true;
    req.headers.push_back("Content-Type: application/json");
  }

  if (auth != AuthMode::authNone) {
    bool agent = auth == AuthMode::authAgent;
    if (!cred_) return failWith(agent ? output::UploadTokenMissing() : output::NotLoggedIn());
    credential::Key key{credential::kNamespace, agent ? credential::kAgentTokenName : credential::kAPIKeyName};
    auto secret = cred_->Get(ctx, key);
    if (!secret) {
      if (secret.error().is(credential::ErrNotFound)) {
        return failWith(agent ? output::UploadTokenMissing() : output::NotLoggedIn());
      }
      return failWith(
          output::Internal(base::Error::wrap(agent ? "read agent credential" : "read credential", secret.error())));
    }
    req.headers.push_back("Authorization: Bearer " + *secret);
  }

  std::string host = urlHost(req.url);
  auto resp = perform(ctx, req, static_cast<size_t>(maxResponseBytes));
  if (!resp) {
    const TransportFailure& f = resp.error();
    if (f.refusal == TransportFailure::Refusal::PlainHTTP) {
      return failWith(output::Invalid(f.err.text(), kPlainHTTPHint));
    }
    if (f.refusal == TransportFailure::Refusal::Redirect) return failWith(output::Upstream(f.status, f.err.text(), ""));
    output::CLIError ce = f.duringBody && !f.contextEnded && !f.timedOut
                              ? output::Network(host, base::Error::wrap("read body", f.err))
                              : classifyTransportError(ctx, f.timedOut, host, f.err);
    if (!f.sent) return failWith(ce);
    base::Error e = ce.toError();
    return std::unexpected(base::Error::withPayload(e.text(), RequestSent{}, &e));
  }

  if (resp->overflow) {
    return failWith(
        output::Upstream(resp->status, fmt::format("response body exceeded {} bytes", maxResponseBytes), ""));
  }
  if (resp->status == 429) return failWith(rateLimitError(resp->body, parseRetryAfter(resp->retryAfter)));

  auto env = parseEnvelope(resp->body);
  if (env) {
    if (env->status != 0) return failWith(classifyEnvelopeError(env->error, env->requestId, env->status));
    if (out && env->result && !env->result->isNull()) {
      if (auto st = out(*env->result); !st) {
        return failWith(output::Internal(base::Error::wrap("decode result", st.error())));
      }
    }
    return {};
  }
  if (resp->status >= 200 && resp->status < 300) {
    auto parsed = codec::parseJSON(resp->body);
    base::Error why = parsed ? base::Error("not an envelope object with an integer status") : parsed.error();
    return failWith(
        output::Internal(base::Error::wrap(fmt::format("malformed envelope (status {})", resp->status), why)));
  }
  if (resp->status == 401 || resp->status == 403) {
    return failWith(output::AuthErr("unauthorized", "Run `nuvcli auth login` to re-authenticate", ""));
  }
  return failWith(output::Upstream(resp->status, statusText(resp->status), ""));
}

base::Result<DeviceStartResp> httpClient::DeviceStart(const base::Context& ctx, const DeviceStartReq& req) {
  DeviceStartResp resp;
  codec::Value body = toValue(req);
  if (auto st = doRequest(ctx, "POST", "/auth/device", {}, &body, into(resp), AuthMode::authNone); !st) {
    return std::unexpected(st.error());
  }
  return resp;
}

base::Result<DeviceTokenResp> httpClient::DeviceToken(const base::Context& ctx, const std::string& deviceCode) {
  DeviceTokenResp resp;
  codec::Value body = toValue(DeviceTokenReq{deviceCode, "device_code"});
  if (auto st = doRequest(ctx, "POST", "/auth/token", {}, &body, into(resp), AuthMode::authNone); !st) {
    return std::unexpected(st.error());
  }
  return resp;
}

base::Status httpClient::DisconnectAgent(const base::Context& ctx, const std::string& agentId) {
  codec::Value body = codec::RecordBuilder().add("AgentID", "agentId", agentId).build();
  return doRequest(ctx, "POST", "/agents/disconnect", {}, &body, nullptr, AuthMode::authBearer);
}

base::Result<std::vector<Agent>> httpClient::ListAgents(const base::Context& ctx, const AgentFilter& filter) {
  std::vector<Agent> agents;
  codec::Value body = toValue(filter);
  if (auto st = doRequest(ctx, "POST", "/agents/list", {}, &body, into(agents), AuthMode::authBearer); !st) {
    return std::unexpected(st.error());
  }
  return agents;
}

base::Result<LoginResp> httpClient::Login(const base::Context& ctx, const std::string& apiKey) {
  LoginResp resp;
  codec::Value body = toValue(loginReq{apiKey});
  if (auto st = doRequest(ctx, "POST", "/auth/login", {}, &body, into(resp), AuthMode::authNone); !st) {
    return std::unexpected(st.error());
  }
  return resp;
}

base::Result<RegisterAgentResp> httpClient::RegisterAgent(const base::Context& ctx, const RegisterAgentReq& req) {
  RegisterAgentResp resp;
  codec::Value body = toValue(req);
  if (auto st = doRequest(ctx, "POST", "/agents", {}, &body, into(resp), AuthMode::authBearer); !st) {
    return std::unexpected(st.error());
  }
  return resp;
}

std::shared_ptr<Client> New(const std::string& baseURL, std::shared_ptr<credential::Provider> cred) {
  return std::make_shared<httpClient>(baseURL, std::move(cred));
}

}  // namespace nuvemo::backend
