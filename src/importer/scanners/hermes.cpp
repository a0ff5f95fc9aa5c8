#include "importer/scanners/hermes.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "codec/json.h"
#include "importer/convid.h"
#include "importer/redact.h"
#include "importer/scanners/claude.h"
#include "importer/text.h"
#include "sys/files.h"

namespace nuvemo::importer {

namespace {

using codec::Value;

const Value* member(const Value& obj, std::string_view key) { return obj.isObject() ? obj.find(key) : nullptr; }

std::string capText(std::string_view s, int maxRunes) { return truncateRunesCC(trimSpaceCC(s), maxRunes); }

struct Texts {
  bool full;
  std::string redact(std::string_view s) const { return full ? Redact(s) : std::string(s); }
};

std::vector<AgentMemoryToolCall> hermesToolCalls(const Value& msg, int64_t ts, const Texts& t) {
  std::vector<AgentMemoryToolCall> calls;
  const Value* list = member(msg, "tool_calls");
  if (list == nullptr || !list->isArray()) list = member(msg, "toolCalls");
  if (list == nullptr || !list->isArray()) return calls;
  const auto& elems = list->asArray();
  for (size_t j = 0; j < elems.size(); ++j) {
    const codec::Object* el = objectMapCC(&elems[j]);
    if (el == nullptr) continue;
    std::string name;
    const Value* args = nullptr;
    auto fnIt = el->find("function");
    if (const codec::Object* fn = fnIt != el->end() ? objectMapCC(&fnIt->second) : nullptr) {
      name = stringFieldCC(fn, "name");
      auto a = fn->find("arguments");
      args = a != fn->end() ? &a->second : nullptr;
    }
    if (name.empty()) {
      name = stringFieldCC(el, "name");
      auto a = el->find("arguments");
      args = a != el->end() ? &a->second : nullptr;
    }
    AgentMemoryToolCall call;
    std::string fallbackID = fmt::format("hermes_tool_{}_{}", ts, j);
    call.ID = firstNonEmptyCC({stringFieldCC(el, "id"), stringFieldCC(el, "call_id"), fallbackID});
    call.Type = "function";
    call.Name = firstNonEmptyCC({name, "unknown"});
    call.Arguments = t.redact(argumentsStringCC(args != nullptr && !args->isNull() ? args : nullptr));
    calls.push_back(std::move(call));
  }
  return calls;
}

std::optional<AgentMemoryMessage> hermesAssistantMessage(const Value& msg, int64_t ts, const Texts& t) {
  std::string text = hermesContentText(member(msg, "content"), kMaxRunes);
  auto calls = hermesToolCalls(msg, ts, t);
  if (text.empty() && calls.empty()) return std::nullopt;
  AgentMemoryMessage m;
  m.Role = "assistant";
  m.Timestamp = ts;
  if (!text.empty()) m.Content = Value(t.redact(text));
  m.ToolCalls = std::move(calls);
  return m;
}

}  // namespace

std::string hermesContentText(const Value* content, int maxRunes) {
  if (content == nullptr || content->isNull()) return "";
  if (content->isString()) return capText(content->asString(), maxRunes);
  auto nonEmpty = [](const Value& obj, std::string_view key) -> const std::string* {
    const Value* v = obj.find(key);
    return v != nullptr && v->isString() && !v->asString().empty() ? &v->asString() : nullptr;
  };
  if (content->isObject()) {
    if (const std::string* s = nonEmpty(*content, "text")) return capText(*s, maxRunes);
    if (const std::string* s = nonEmpty(*content, "content")) return capText(*s, maxRunes);
    return truncateRunesCC(codec::writeJSON(*content), maxRunes);
  }
  if (content->isArray()) {
    std::string joined;
    bool first = true;
    auto add = [&](const std::string& s) {
      if (!first) joined += '\n';
      joined += s;
      first = false;
    };
    for (const Value& el : content->asArray()) {
      if (el.isString()) {
        add(el.asString());
      } else if (el.isObject()) {
        if (const std::string* s = nonEmpty(el, "text")) {
          add(*s);
        } else if (const std::string* c = nonEmpty(el, "content")) {
          add(*c);
        }
      }
    }
    return capText(joined, maxRunes);
  }
  return truncateRunesCC(codec::writeJSON(*content), maxRunes);
}

base::Result<std::vector<Item>> HermesScanner::Scan(const std::vector<std::string>& roots) const {
  return walkSessionFiles(roots, ".json", kHermes);
}

base::Result<std::optional<Conversation>> HermesScanner::Read(const Item& item, ReadMode mode) const {
  auto data = sys::readFile(item.Path);
  if (!data) return base::fail(data.error());
  auto root = codec::parseJSON(*data);
  if (!root) return base::fail(base::Error::wrap("json decode", root.error()));

  const Value* messages = nullptr;
  std::string sessionID;
  if (root->isObject()) {
    sessionID = stringFieldCC(objectMapCC(&*root), "session_id");
    const Value* m = root->find("messages");
    if (m != nullptr && m->isArray()) messages = m;
  } else if (root->isArray()) {
    messages = &*root;
  }
  if (messages == nullptr) return base::fail("no messages array found in " + item.Path);

  Conversation conv;
  conv.item = item;
  conv.item.OriginID = sessionID;
  int64_t base = 0;
  if (auto info = sys::statPath(item.Path)) base = info->mtimeNs / 1'000'000;
  Texts t{mode == ReadMode::Full};

  const auto& list = messages->asArray();
  for (size_t i = 0; i < list.size(); ++i) {
    const Value& msg = list[i];
    if (!msg.isObject()) {
      conv.Warnings.push_back(fmt::format("msg[{}]: not an object, skipped", i));
      continue;
    }
    int64_t ts = normalizeTimestampCC(msg.find("timestamp"), base + static_cast<int64_t>(i));
    std::string role = stringFieldCC(objectMapCC(&msg), "role");
    if (role == "user") {
      std::string text = hermesContentText(msg.find("content"), kMaxRunes);
      if (text.empty()) {
        conv.Warnings.push_back(fmt::format("msg[{}]: user message with no text, skipped", i));
        continue;
      }
      AgentMemoryMessage m;
      m.Role = "user";
      m.Timestamp = ts;
      m.Content = Value(t.redact(text));
      conv.Messages.push_back(std::move(m));
    } else if (role == "system" || role == "system_prompt") {
      continue;
    } else if (role == "assistant") {
      auto m = hermesAssistantMessage(msg, ts, t);
      if (!m) {
        conv.Warnings.push_back(fmt::format("msg[{}]: assistant message with no content, skipped", i));
        continue;
      }
      conv.Messages.push_back(std::move(*m));
    } else if (role == "tool" || role == "tool_result") {
      const codec::Object* obj = objectMapCC(&msg);
      std::string callID = firstNonEmptyCC({stringFieldCC(obj, "tool_call_id"), stringFieldCC(obj, "toolCallId")});
      if (callID.empty()) {
        conv.Warnings.push_back(fmt::format("msg[{}]: tool message missing tool_call_id, dropped", i));
        continue;
      }
      std::string text = t.redact(hermesContentText(msg.find("content"), kMaxRunes));
      AgentMemoryMessage m;
      m.Role = "tool";
      m.Timestamp = ts;
      m.Content = Value(text.empty() ? std::string("tool result") : text);
      m.ToolCallID = callID;
      conv.Messages.push_back(std::move(m));
    } else if (!role.empty()) {
      conv.Warnings.push_back(fmt::format("msg[{}]: unknown role {}", i, base::goQuote(role)) + ", skipped");
    }
  }
  setStartedAtFromMessages(conv);
  conv.ID = ConversationID(kHermes, sessionID, item.Path);
  return std::optional<Conversation>(std::move(conv));
}

ScannerPtr NewHermesScanner() { return std::make_shared<HermesScanner>(); }

}  // namespace nuvemo::importer
