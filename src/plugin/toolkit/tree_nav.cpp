/*
 * Moves through JSON objects by member name or by a path of names, either only reading or creating
 * steps on the way. Absence is no error for the readers, which answer with null, false or an empty
 * array, while a member of the wrong type is reported and left alone by the functions that return
 * a result. The creating functions share one helper, so a missing and a null member are treated
 * alike everywhere. The object pointers handed out point into the caller's tree and last only as
 * long as the member they came from.
 */
#include "plugin/toolkit/tree_nav.h"

#include "base/strings.h"

namespace nuvemo::plugin {

using codec::Array;
using codec::Object;
using codec::Value;

namespace {

// Creates a missing or null member as {}, returns the object, or nullptr on another type.
Object* objectMember(Object& parent, const std::string& key) {
  auto it = parent.find(key);
  if (it == parent.end()) it = parent.emplace(key, Value::object()).first;
  if (it->second.isNull()) it->second = Value::object();
  // A member of another type stays as it was, so callers can still look it up and name its type in
  // their error.
  return it->second.isObject() ? &it->second.asObject() : nullptr;
}

}  // namespace

base::Result<Object*> ensureObject(Object& parent, const std::string& key) {
  if (Object* o = objectMember(parent, key)) return o;
  return base::fail(key + " must be an object");
}

base::Result<Array> eventEntries(const Object& hooks, const std::string& event) {
  auto it = hooks.find(event);
  if (it == hooks.end() || it->second.isNull()) return Array{};
  if (it->second.isArray()) return it->second.asArray();
  return base::fail("hooks." + event + " must be an array");
}

base::Result<Object*> ensureObjectAt(Object& parent, const std::string& key) {
  if (Object* o = objectMember(parent, key)) return o;
  // The lookup needs no end check: the helper gives nullptr only for a member that exists with
  // another type.
  return base::fail("config has plugins." + key + " with type " + parent.find(key)->second.typeName() +
                    "; expected an object — refuse to overwrite, please fix the config manually");
}

// Only the container is checked; elements that are not strings come back like the rest.
base::Result<Array> ensureStringSlice(const Object& parent, const std::string& key) {
  auto it = parent.find(key);
  if (it == parent.end() || it->second.isNull()) return Array{};
  if (it->second.isArray()) return it->second.asArray();
  return base::fail("config has plugins." + key + " with type " + it->second.typeName() +
                    "; expected an array — refuse to overwrite, please fix the config manually");
}

const Object* walkServersMap(const Value& doc, const std::vector<std::string>& path) {
  if (!doc.isObject()) return nullptr;
  const Object* cur = &doc.asObject();
  // An empty path skips the loop and yields the document's own top-level object.
  for (const auto& key : path) {
    auto it = cur->find(key);
    if (it == cur->end() || !it->second.isObject()) return nullptr;
    cur = &it->second.asObject();
  }
  return cur;
}

bool nestedMcpServersHasEntry(const Value& doc, const std::vector<std::string>& path, std::string_view key) {
  const Object* servers = walkServersMap(doc, path);
  return servers != nullptr && servers->find(key) != servers->end();
}

bool nestedMcpDeleteEntry(Value& doc, const std::vector<std::string>& path, std::string_view key, bool pruneEmptied) {
  if (!doc.isObject()) return false;
  // chain[i] is the object reached after i steps, so chain[i] sits in chain[i - 1] under path[i -
  // 1]; the pruning below relies on that offset.
  std::vector<Object*> chain{&doc.asObject()};
  for (const auto& step : path) {
    auto it = chain.back()->find(step);
    if (it == chain.back()->end() || !it->second.isObject()) return false;
    chain.push_back(&it->second.asObject());
  }
  auto it = chain.back()->find(key);
  if (it == chain.back()->end()) return false;
  chain.back()->erase(it);
  if (!pruneEmptied) return true;
  // Prune emptied containers upwards; chain[0] is the top level, which always stays.
  for (size_t i = path.size(); i > 0; --i) {
    // With path {"a", "b"} and a single entry in b, b is erased from a; if a still holds something
    // else, the loop stops there, as nothing above it can have become empty.
    if (!chain[i]->empty()) break;
    chain[i - 1]->erase(path[i - 1]);
  }
  return true;
}

base::Result<Object*> ensureServersMap(Value& doc, const std::vector<std::string>& path) {
  if (doc.isNull()) doc = Value::object();
  Object* cur = &doc.asObject();
  std::vector<std::string> walked;
  for (const auto& key : path) {
    // Recorded before the check so that the message includes the failing step: for path {"a", "b"}
    // with a string at b it names a.b.
    walked.push_back(key);
    // A step created here is empty, so all steps below it are new too; a type error can therefore
    // come only before anything was created.
    Object* next = objectMember(*cur, key);
    if (next == nullptr) {
      return base::fail("config has " + base::join(walked, ".") + " with type " + cur->find(key)->second.typeName() +
                        "; expected an object — refuse to overwrite, please fix the config manually");
    }
    cur = next;
  }
  return cur;
}

base::Status nestedMcpUpsertEntry(Value& doc, const std::vector<std::string>& path, const std::string& key,
                                  Value entry) {
  auto servers = ensureServersMap(doc, path);
  if (!servers) return base::fail(servers.error());
  (**servers)[key] = std::move(entry);
  return {};
}

}  // namespace nuvemo::plugin
