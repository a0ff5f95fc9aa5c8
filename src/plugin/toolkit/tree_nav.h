#pragma once
// Navigating and editing generic JSON trees of host files. Errors are plain; each
// integration wraps them into its own message.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "codec/value.h"

namespace nuvemo::plugin {

// A missing or null member becomes a new empty object; another type fails
// "%s must be an object".
base::Result<codec::Object*> ensureObject(codec::Object& parent, const std::string& key);
// The elements of hooks[event]; missing or null is empty; another type fails
// "hooks.%s must be an array".
base::Result<codec::Array> eventEntries(const codec::Object& hooks, const std::string& event);

// As ensureObject and an array reader, worded for the members of a "plugins" object.
base::Result<codec::Object*> ensureObjectAt(codec::Object& parent, const std::string& key);
base::Result<codec::Array> ensureStringSlice(const codec::Object& parent, const std::string& key);

// The object at the end of `path`, or nullptr when a step is missing or not an object.
const codec::Object* walkServersMap(const codec::Value& doc, const std::vector<std::string>& path);
bool nestedMcpServersHasEntry(const codec::Value& doc, const std::vector<std::string>& path, std::string_view key);
// Deletes the entry and, with `pruneEmptied`, every container the deletion left empty
// (never the top level).
bool nestedMcpDeleteEntry(codec::Value& doc, const std::vector<std::string>& path, std::string_view key,
                          bool pruneEmptied = true);
// Walks `path`, creating missing or null steps; a step of another type fails
// "config has a.b with type T; expected an object — ...".
base::Result<codec::Object*> ensureServersMap(codec::Value& doc, const std::vector<std::string>& path);
// Puts `entry` under `key` at the end of `path`, replacing any earlier one whole.
base::Status nestedMcpUpsertEntry(codec::Value& doc, const std::vector<std::string>& path, const std::string& key,
                                  codec::Value entry);

}  // namespace nuvemo::plugin
