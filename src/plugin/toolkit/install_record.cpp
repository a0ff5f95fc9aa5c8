/*
 * Remembers what an install changed in a host's settings tree and undoes it at uninstall. A record
 * file per platform holds one object keyed by settings path; save and forget read it again and
 * rewrite it with their own key set or erased, so the other keys survive. An install calls
 * noteInstall before noteCreatedFolders, which relies on the flag it sets, and then save. An
 * uninstall works on a loaded record, and restoreSlots and pruneAdded change the tree they are
 * given and return the edits in the order made.
 */
#include "plugin/toolkit/install_record.h"

#include <unistd.h>

#include "codec/json.h"
#include "core/paths.h"
#include "plugin/toolkit/host_json.h"
#include "sys/files.h"

namespace nuvemo::plugin {

using codec::Value;

namespace {

// An empty path gives the tree itself. A null tree, a missing key or a non-object on the way gives
// null, so callers need no checks of their own.
const Value* memberAt(const Value* tree, const keyPath& path) {
  for (const auto& key : path) {
    if (tree == nullptr || !tree->isObject()) return nullptr;
    tree = tree->find(key);
  }
  return tree;
}

Value* memberAt(Value& tree, const keyPath& path) {
  // Casting const away is sound because the tree came in as non-const.
  return const_cast<Value*>(memberAt(static_cast<const Value*>(&tree), path));
}

bool eraseAt(Value& tree, const keyPath& path) {
  // An empty path names the root, which has no parent to erase it from.
  if (path.empty()) return false;
  Value* parent = memberAt(tree, keyPath(path.begin(), path.end() - 1));
  return parent != nullptr && parent->isObject() && parent->asObject().erase(path.back()) > 0;
}

bool setAt(Value& tree, const keyPath& path, Value v) {
  if (path.empty()) return false;
  Value* parent = memberAt(tree, keyPath(path.begin(), path.end() - 1));
  // Missing parents are not created; only the last key may be new.
  if (parent == nullptr || !parent->isObject()) return false;
  parent->asObject()[path.back()] = std::move(v);
  return true;
}

bool isEmptyContainer(const Value& v) {
  return (v.isObject() && v.asObject().empty()) || (v.isArray() && v.asArray().empty());
}

// Empties nested inside a member we added are ours as well.
void pruneInside(Value& v, const keyPath& at, std::vector<treeEdit>& edits) {
  if (!v.isObject()) return;
  auto& obj = v.asObject();
  for (auto it = obj.begin(); it != obj.end();) {
    keyPath child = at;
    child.push_back(it->first);
    // Children go first, so a parent emptied by their removal is caught as well: in {"b":{"c":{}}}
    // c is erased, then b. Arrays are not entered.
    pruneInside(it->second, child, edits);
    if (isEmptyContainer(it->second)) {
      edits.push_back({child, std::nullopt});
      it = obj.erase(it);
    } else {
      ++it;
    }
  }
}

void collectAdded(const Value* before, const Value& after, keyPath& at, std::vector<keyPath>& out) {
  if (!after.isObject()) return;
  for (const auto& [key, value] : after.asObject()) {
    at.push_back(key);
    const Value* was = before != nullptr && before->isObject() ? before->find(key) : nullptr;
    // A new member is noted at its top and not searched further. From {"a":{"b":1}} to
    // {"a":{"b":2,"c":3},"d":{"e":4}} the result is [a, c] and [d]; the changed b is not an
    // addition.
    if (was == nullptr) {
      out.push_back(at);
    } else if (was->isObject()) {
      collectAdded(was, value, at, out);
    }
    at.pop_back();
  }
}

bool within(const keyPath& inner, const keyPath& outer) {
  // True when outer is a prefix of inner, equal paths included. The size test comes first so that
  // std::equal does not read past the end of inner.
  return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

std::string recordFilePath(const Platform& platform) {
  auto paths = core::DefaultPaths();
  return sys::joinPath({paths ? paths->dataDir : std::string("."), "plugin_restore." + platform + ".json"});
}

Value readRecordFile(const std::string& path) {
  auto data = sys::readFile(path, sys::kMaxSmallFileBytes);
  // A file that is missing, unreadable or not a JSON object reads as an empty object, so callers
  // may use asObject at once.
  if (!data) return Value::object();
  auto tree = codec::parseJSON(*data);
  return tree && tree->isObject() ? *tree : Value::object();
}

keyPath pathOf(const Value& v) {
  keyPath out;
  if (!v.isArray()) return out;
  // A key that is not a string becomes an empty one instead of being left out, which keeps the
  // path's length.
  for (const auto& k : v.asArray()) out.push_back(k.isString() ? k.asString() : std::string());
  return out;
}

base::Status writeRecordFile(const std::string& path, const Value& all) {
  // With no keys left the file is removed; one already gone counts as success.
  if (all.asObject().empty()) {
    auto st = sys::removeFile(path);
    if (!st && !st.error().is(base::kNotExist)) return st;
    return {};
  }
  if (auto st = sys::mkdirAll(sys::dirName(path), 0700); !st) return st;
  return sys::writeFileFsync(path, hostJSON(all) + "\n", 0600);
}

}  // namespace

bool emptyTree(const Value& tree) { return tree.isNull() || isEmptyContainer(tree); }

base::Result<installRecord> installRecord::load(const Platform& platform, const std::string& file) {
  installRecord r;
  r.recordPath_ = recordFilePath(platform);
  r.file_ = file;
  Value all = readRecordFile(r.recordPath_);
  const Value* mine = all.find(file);
  // The two paths are set by now, so an empty record can still be filled and saved.
  if (mine == nullptr || !mine->isObject()) return r;
  if (const Value* c = mine->find("createdFile"); c != nullptr && c->isBool()) r.createdFile_ = c->asBool();
  if (const Value* slots = mine->find("slots"); slots != nullptr && slots->isArray()) {
    for (const auto& s : slots->asArray()) {
      const Value* p = s.find("path");
      const Value* v = s.find("value");
      if (p == nullptr) continue;
      // No "value" member means the user had nothing in the slot, which differs from a stored
      // null.
      r.slots_.emplace_back(pathOf(*p), v != nullptr ? std::optional<Value>(*v) : std::nullopt);
    }
  }
  if (const Value* added = mine->find("added"); added != nullptr && added->isArray()) {
    for (const auto& p : added->asArray()) r.added_.push_back(pathOf(p));
  }
  if (const Value* dirs = mine->find("createdFolders"); dirs != nullptr) r.createdFolders_ = pathOf(*dirs);
  return r;
}

void installRecord::noteInstall(const Value* before, const Value& after, const std::vector<ownedSlot>& slots) {
  // Must run before the lists below are filled, since empty() looks at them. If anything was noted
  // earlier, a file that has since vanished is not claimed as ours.
  if (before == nullptr && empty()) createdFile_ = true;
  for (const auto& slot : slots) {
    bool known = false;
    for (const auto& s : slots_) known = known || s.first == slot.path;
    const Value* was = memberAt(before, slot.path);
    // A slot already holding our value tells nothing about the user's, so it is not noted.
    if (known || (was != nullptr && *was == slot.ours)) continue;
    slots_.emplace_back(slot.path, was != nullptr ? std::optional<Value>(*was) : std::nullopt);
  }
  std::vector<keyPath> fresh;
  keyPath at;
  collectAdded(before, after, at, fresh);
  for (auto& p : fresh) {
    bool covered = false;
    // With [a] noted, [a, b] needs no entry of its own, because pruneAdded searches everything
    // inside a.
    for (const auto& a : added_) covered = covered || within(p, a);
    if (!covered) added_.push_back(std::move(p));
  }
}

void installRecord::noteCreatedFolders(const std::vector<std::string>& folders) {
  if (createdFolders_.empty() && createdFile_) createdFolders_ = folders;
}

void installRecord::removeCreatedFolders() const {
  // rmdir refuses a folder that is not empty, so the result is ignored. Going deepest first lets a
  // parent become empty before its turn.
  for (const auto& dir : createdFolders_) ::rmdir(dir.c_str());
}

std::vector<std::string> missingFolders(const std::string& dir) {
  std::vector<std::string> out;
  // Has to run before the folders are made. With only /h present, /h/a/b gives /h/a/b and then
  // /h/a.
  for (std::string d = sys::cleanPath(dir); d != "/" && d != "." && !sys::exists(d); d = sys::dirName(d)) {
    out.push_back(d);
  }
  return out;
}

base::Status installRecord::save() const {
  Value all = readRecordFile(recordPath_);
  Value mine = Value::object();
  mine["createdFile"] = createdFile_;
  codec::Array slots;
  for (const auto& [path, value] : slots_) {
    Value s = Value::object();
    s["path"] = Value::strings(path);
    if (value) s["value"] = *value;
    slots.push_back(std::move(s));
  }
  mine["slots"] = Value(std::move(slots));
  codec::Array added;
  for (const auto& p : added_) added.push_back(Value::strings(p));
  mine["added"] = Value(std::move(added));
  if (!createdFolders_.empty()) mine["createdFolders"] = Value::strings(createdFolders_);
  all.asObject()[file_] = std::move(mine);
  return writeRecordFile(recordPath_, all);
}

base::Status installRecord::forget() const {
  Value all = readRecordFile(recordPath_);
  // Without a key for this file the record is not rewritten.
  if (all.asObject().erase(file_) == 0) return {};
  return writeRecordFile(recordPath_, all);
}

std::vector<treeEdit> installRecord::restoreSlots(Value& tree, const std::vector<ownedSlot>& slots) const {
  std::vector<treeEdit> edits;
  for (const auto& [path, users] : slots_) {
    const Value* ours = nullptr;
    for (const auto& s : slots) {
      if (s.path == path) ours = &s.ours;
    }
    const Value* now = memberAt(&tree, path);
    if (ours == nullptr || now == nullptr || !(*now == *ours)) continue;
    // An edit is listed only when the tree really changed. If the user had "x" and the slot still
    // holds ours, "x" is set back; if the user has since chosen "y", the comparison above has
    // already skipped it.
    if (users ? setAt(tree, path, *users) : eraseAt(tree, path)) edits.push_back({path, users});
  }
  return edits;
}

std::vector<treeEdit> installRecord::pruneAdded(Value& tree) const {
  std::vector<treeEdit> edits;
  for (const auto& path : added_) {
    Value* now = memberAt(tree, path);
    if (now == nullptr) continue;
    bool container = now->isObject() || now->isArray();
    // For an added "hooks" holding {"stop":[]}, this erases stop, and the now empty hooks goes
    // below, giving the edits [hooks, stop] and [hooks].
    if (container) pruneInside(*now, path, edits);
    if ((container ? isEmptyContainer(*now) : createdFile_) && eraseAt(tree, path))
      edits.push_back({path, std::nullopt});
  }
  return edits;
}

}  // namespace nuvemo::plugin
