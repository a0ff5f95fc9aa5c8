/*
 * Edits the hook lists in a host's JSON document in memory, adding managed entries and taking them
 * out again. mergeFlatHooks knows earlier entries by the owner text its caller passes, while
 * removal goes by package name, with isManagedNuvemoHookCommand judging each command.
 * hasNuvemoHooks runs the real removal on a copy, so the test and the removal cannot disagree.
 */
#include "plugin/toolkit/hooks.h"

#include "base/strings.h"
#include "plugin/toolkit/tree_nav.h"

namespace nuvemo::plugin {

using codec::Array;
using codec::Value;

namespace {

// Must be lower case, since commands are lowered before they are compared.
constexpr std::string_view kHookPackages[] = {"@nuvemo/cursor", "@nuvemo/devin", "@nuvemo/windsurf"};

std::string_view stripQuotes(std::string_view w) {
  auto quote = [](char c) { return c == '"' || c == '\''; };
  while (!w.empty() && quote(w.front())) w.remove_prefix(1);
  while (!w.empty() && quote(w.back())) w.remove_suffix(1);
  return w;
}

// Filters a list in place; true when it shrank.
bool filterList(Value& list) {
  Array kept = dropNuvemoHookEntries(list.asArray());
  // Filtering only drops elements, so an equal length means an unchanged list.
  if (kept.size() == list.asArray().size()) return false;
  list = Value(std::move(kept));
  return true;
}

}  // namespace

base::Status mergeFlatHooks(Value& document, std::string_view owner, const std::vector<HookEntry>& wanted) {
  if (document.isNull()) document = Value::object();
  auto hooks = ensureObject(document.asObject(), "hooks");
  if (!hooks) return base::fail(hooks.error());
  for (const auto& hook : wanted) {
    auto entries = eventEntries(**hooks, hook.Event);
    if (!entries) return base::fail(entries.error());
    Array next;
    for (auto& e : *entries) {
      const Value* cmd = e.isObject() ? e.find("command") : nullptr;
      if (cmd != nullptr && cmd->isString() && cmd->asString().find(owner) != std::string::npos) continue;
      next.push_back(std::move(e));
    }
    next.push_back(hook.Entry);
    (**hooks)[hook.Event] = Value(std::move(next));
  }
  return {};
}

bool isManagedNuvemoHookCommand(std::string_view command) {
  for (const auto& raw : base::fields(base::toLower(command))) {
    std::string_view word = stripQuotes(raw);
    for (std::string_view pkg : kHookPackages) {
      if (word == pkg) return true;
      if (word.size() > pkg.size() && base::startsWith(word, pkg) && word[pkg.size()] == '@') return true;
    }
  }
  return false;
}

Array dropNuvemoHookEntries(const Array& list) {
  Array kept;
  for (const auto& e : list) {
    const Value* cmd = e.isObject() ? e.find("command") : nullptr;
    if (cmd != nullptr && cmd->isString() && isManagedNuvemoHookCommand(cmd->asString())) continue;
    kept.push_back(e);
  }
  return kept;
}

bool removeNuvemoHooks(Value& document) {
  if (!document.isObject()) return false;
  bool changed = false;
  for (const char* key : {"hooks", "lifecycleHooks"}) {
    auto it = document.asObject().find(key);
    if (it == document.asObject().end()) continue;
    Value& section = it->second;
    if (section.isArray()) {
      changed |= filterList(section);
    } else if (section.isObject()) {
      for (auto& [event, list] : section.asObject()) {
        // The |= does not short-circuit, so later lists are still filtered after one has changed.
        if (list.isArray()) changed |= filterList(list);
      }
    }
  }
  return changed;
}

bool hasNuvemoHooks(const Value& document) {
  Value copy = document;
  return removeNuvemoHooks(copy);
}

}  // namespace nuvemo::plugin
