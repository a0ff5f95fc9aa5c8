/*
 * Talks to Codex's app-server to see whether the Nuvemo lifecycle hooks are trusted and, on
 * request, to make them so. Both entry points go through withAppServer, which starts a server,
 * runs one flow and closes it. Each flow must first complete the initialize handshake, then lists
 * the hooks through codexListNuvemoHooks. The establishing flow writes the reported hashes back
 * and lists again to confirm, while the checking flow changes nothing and names what is untrusted.
 */
#include "plugin/hosts/codex/codex_hook_trust.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>

#include "base/strings.h"
#include "output/cli_error.h"

namespace nuvemo::plugin {

using base::Error;
using codec::Value;

// The order sets the order of codexListNuvemoHooks' result, and the size is the number of trust
// entries codexHookState asks for, so adding an event here tightens both.
const std::vector<std::string> codexExpectedHookEvents{"sessionStart", "userPromptSubmit", "stop", "preCompact"};

namespace {

constexpr const char* kTrustHint =
    "Nuvemo's lifecycle hooks are installed but nuvcli could not auto-trust them automatically — this can happen on "
    "older Codex CLI releases that don't implement the hooks/list / config/batchWrite app-server RPCs. Start a new "
    "Codex session, open `/hooks`, and review and trust the Nuvemo hooks manually";

Error trustError(const std::string& op, const Error& cause) {
  output::CLIError e = output::IOErr("codex app-server", op, cause);
  e.hint = kTrustHint;
  return e.toError();
}

Error typeError(const std::string& where, const char* want, const Value& got) {
  return Error(where + ": expected " + want + ", got " + got.typeName());
}

// An absent or null field succeeds and leaves `out` as it was, which for a fresh hook record means
// empty. Only a value of the wrong type is an error.
base::Status readString(const Value& obj, const char* key, const std::string& where, std::string& out) {
  const Value* v = obj.find(key);
  if (v == nullptr || v->isNull()) return {};
  if (!v->isString()) return base::fail(typeError(where + "." + key, "a string", *v));
  out = v->asString();
  return {};
}

// The result of hooks/list: {"data": [{"hooks": [hook, ...]}, ...]}.
base::Result<std::vector<codexHookMetadata>> decodeHooksList(const Value& result) {
  std::vector<codexHookMetadata> out;
  // Null or absent levels are read as "no hooks" at every depth, while a wrong type fails the
  // whole decode. An empty result is still caught later, when codexListNuvemoHooks finds events
  // without a hook.
  if (result.isNull()) return out;
  if (!result.isObject()) return base::fail(typeError("result", "an object", result));
  const Value* data = result.find("data");
  if (data == nullptr || data->isNull()) return out;
  if (!data->isArray()) return base::fail(typeError("data", "an array", *data));
  for (size_t i = 0; i < data->asArray().size(); ++i) {
    const Value& entry = data->asArray()[i];
    std::string where = "data[" + std::to_string(i) + "]";
    if (entry.isNull()) continue;
    if (!entry.isObject()) return base::fail(typeError(where, "an object", entry));
    const Value* hooks = entry.find("hooks");
    if (hooks == nullptr || hooks->isNull()) continue;
    if (!hooks->isArray()) return base::fail(typeError(where + ".hooks", "an array", *hooks));
    for (size_t j = 0; j < hooks->asArray().size(); ++j) {
      const Value& h = hooks->asArray()[j];
      // Builds the position used in type errors, so a bad key in the third hook of the first entry
      // is reported as `data[0].hooks[2].key`.
      std::string hw = where + ".hooks[" + std::to_string(j) + "]";
      if (h.isNull()) continue;
      if (!h.isObject()) return base::fail(typeError(hw, "an object", h));
      codexHookMetadata m;
      if (auto st = readString(h, "key", hw, m.Key); !st) return base::fail(st.error());
      if (auto st = readString(h, "eventName", hw, m.EventName); !st) return base::fail(st.error());
      if (auto st = readString(h, "currentHash", hw, m.CurrentHash); !st) return base::fail(st.error());
      if (auto st = readString(h, "trustStatus", hw, m.TrustStatus); !st) return base::fail(st.error());
      // The plugin ID stays unset when Codex gives none, which keeps hooks that belong to no
      // plugin apart from those of a named one.
      if (const Value* p = h.find("pluginId"); p != nullptr && !p->isNull()) {
        if (!p->isString()) return base::fail(typeError(hw + ".pluginId", "a string", *p));
        m.PluginID = p->asString();
      }
      out.push_back(std::move(m));
    }
  }
  return out;
}

// An empty list would count as trusted. The flow below never passes one, because
// codexListNuvemoHooks fails unless every expected event has a hook.
bool allTrusted(const std::vector<codexHookMetadata>& hooks) {
  for (const auto& h : hooks) {
    if (h.TrustStatus != "trusted") return false;
  }
  return true;
}

}  // namespace

// A failed lookup gives an empty list, so the request is still sent, only without a directory.
std::vector<std::string> codexHooksListCwds() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr || buf[0] == '\0') return {};
  return {buf};
}

base::Result<std::vector<codexHookMetadata>> codexListNuvemoHooks(const base::Context& ctx,
                                                                  codexAppServerClient& client) {
  Value params = Value::object();
  params["cwds"] = Value::strings(codexHooksListCwds());
  auto result = client.Request(ctx, "hooks/list", params);
  if (!result) return base::fail(Error::wrap("hooks/list", result.error()));
  auto hooks = decodeHooksList(*result);
  if (!hooks) return base::fail(Error::wrap("hooks/list: parse response", hooks.error()));

  // Codex lists one hook per command handler (several may share an event) and lists a
  // hook once per directory asked about: keep every Nuvemo handler once, by key.
  std::vector<codexHookMetadata> nuvemo;
  // Maps a hook's key to its position in `nuvemo`, which keeps first-seen order.
  std::map<std::string, size_t> byKey;
  for (auto& h : *hooks) {
    if (!h.PluginID || *h.PluginID != "nuvemo@nuvemo") continue;
    // The size is taken before the push, so it is the index the new hook will get. When the key is
    // already known, emplace leaves the map alone and the later report replaces the earlier one in
    // place: keys A, B, A give two hooks, with A still first but holding the newer data.
    auto [it, added] = byKey.emplace(h.Key, nuvemo.size());
    if (added) {
      nuvemo.push_back(std::move(h));
    } else {
      nuvemo[it->second] = std::move(h);
    }
  }
  std::vector<codexHookMetadata> out;
  std::vector<std::string> missing;
  // Groups the hooks by expected event and notes each event that added nothing. An event with
  // several handlers keeps them all, since each has its own key and its own trust.
  for (const auto& event : codexExpectedHookEvents) {
    size_t before = out.size();
    for (const auto& h : nuvemo) {
      if (h.EventName == event) out.push_back(h);
    }
    if (out.size() == before) missing.push_back(event);
  }
  // Nuvemo hooks on other events are kept too, after the expected ones, so they are also trusted
  // and checked.
  for (const auto& h : nuvemo) {
    if (std::find(codexExpectedHookEvents.begin(), codexExpectedHookEvents.end(), h.EventName) ==
        codexExpectedHookEvents.end()) {
      out.push_back(h);
    }
  }
  if (!missing.empty()) {
    return base::fail("codex did not report Nuvemo lifecycle hooks for: " + base::join(missing, ", "));
  }
  return out;
}

namespace {

// Both flows run this before any other request: `initialize` must be answered before the
// `initialized` notification is sent.
base::Status initializeSession(const base::Context& ctx, codexAppServerClient& client) {
  Value init = Value::object();
  init["clientInfo"]["name"] = "nuvcli";
  init["clientInfo"]["title"] = "Nuvemo CLI";
  init["clientInfo"]["version"] = "1";
  if (auto r = client.Request(ctx, "initialize", init); !r) return base::fail(Error::wrap("initialize", r.error()));
  if (auto st = client.Notify("initialized", Value::object()); !st) {
    return base::fail(Error::wrap("initialized", st.error()));
  }
  return {};
}

// Runs `flow` over a fresh app-server and closes it; a failure of the flow carries the
// server's condensed standard error ("(no output)" too when `quietStderr` is set).
// `spawned` tells a failed start from a failed flow.
base::Status withAppServer(const base::Context& ctx, const std::string& executable, bool quietStderr, bool& spawned,
                           const std::function<base::Status(codexAppServerClient&)>& flow) {
  auto client = newCodexAppServerClientFn(ctx, executable);
  // Set before the early return so that the caller can tell the two kinds of failure apart even
  // though both arrive as a plain error.
  spawned = client.has_value();
  if (!client) return base::fail(client.error());
  base::Status st = flow(**client);
  (void)(*client)->Close();
  if (st) return {};
  Error cause = st.error();
  // Standard error is an optional ability of a client, hence the cast; a client without it just
  // leaves the error as it is. The text is read after Close and while `client` still owns the
  // object.
  if (auto* p = dynamic_cast<codexStderrProvider*>(client->get()); p != nullptr) {
    if (std::string text = p->Stderr(); !text.empty() && (quietStderr || text != "(no output)")) {
      cause = Error::withCause(cause.text() + " (codex app-server stderr: " + text + ")", cause);
    }
  }
  return base::fail(cause);
}

}  // namespace

// Running this again is harmless: when everything is already trusted it returns before writing
// anything.
base::Status codexEstablishHookTrustWithClient(const base::Context& ctx, codexAppServerClient& client) {
  if (auto st = initializeSession(ctx, client); !st) return st;
  auto hooks = codexListNuvemoHooks(ctx, client);
  if (!hooks) return base::fail(hooks.error());
  if (allTrusted(*hooks)) return {};

  Value state = Value::object();
  // The hash stored as trusted is the current one Codex has just reported, so the trust covers the
  // hooks as they stand now. The hook key is used as one object key, never joined into the dotted
  // `keyPath`, so punctuation in it cannot split the path.
  for (const auto& h : *hooks) state[h.Key]["trusted_hash"] = h.CurrentHash;
  Value edit = Value::object();
  edit["keyPath"] = "hooks.state";
  edit["mergeStrategy"] = "upsert";
  edit["value"] = std::move(state);
  Value params = Value::object();
  params["edits"] = Value::array({std::move(edit)});
  params["reloadUserConfig"] = true;
  if (auto r = client.Request(ctx, "config/batchWrite", params); !r) {
    return base::fail(Error::wrap("config/batchWrite", r.error()));
  }
  // A successful write reply is not taken as proof. The hooks are listed afresh, and the flow
  // succeeds only if Codex itself now reports each one as trusted.
  auto again = codexListNuvemoHooks(ctx, client);
  if (!again) return base::fail(Error::wrap("re-verify after trust write", again.error()));
  if (!allTrusted(*again)) return base::fail("codex did not persist trust for all Nuvemo lifecycle hooks");
  return {};
}

base::Status codexEstablishHookTrust(const base::Context& ctx, const std::string& executable) {
  bool spawned = false;
  auto st = withAppServer(ctx, executable, true, spawned,
                          [&](codexAppServerClient& client) { return codexEstablishHookTrustWithClient(ctx, client); });
  if (st) return {};
  // The failed step is recorded as `spawn` when the server did not start and as `trust` for
  // anything after that; both carry the manual-trust hint.
  return base::fail(trustError(spawned ? "trust" : "spawn", st.error()));
}

base::Status codexCheckHookTrustWithClient(const base::Context& ctx, codexAppServerClient& client) {
  if (auto st = initializeSession(ctx, client); !st) return st;
  auto hooks = codexListNuvemoHooks(ctx, client);
  if (!hooks) return base::fail(hooks.error());
  std::vector<std::string> untrusted;
  for (const auto& h : *hooks) {
    // Pairs the event with the status Codex gave, so a `stop` hook with status `modified` reads
    // `stop (modified)`. All failing hooks are collected before the error is made.
    if (h.TrustStatus != "trusted") untrusted.push_back(h.EventName + " (" + h.TrustStatus + ")");
  }
  if (untrusted.empty()) return {};
  return base::fail("Codex does not trust the Nuvemo lifecycle hooks: " + base::join(untrusted, ", "));
}

// The error goes back without a hint, because codexVerifyHooks adds the one that suits the runtime
// in use. `spawned` is needed only for the call, as a failed start and a failed check are reported
// alike.
base::Status codexCheckHookTrust(const base::Context& ctx, const std::string& executable) {
  bool spawned = false;
  return withAppServer(ctx, executable, false, spawned,
                       [&](codexAppServerClient& client) { return codexCheckHookTrustWithClient(ctx, client); });
}

}  // namespace nuvemo::plugin
