#pragma once
// Lifecycle hook lists of hosts that run commands at fixed events (Cursor, Devin): the
// merge that installs one managed entry per event and the removal of managed entries.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "codec/value.h"

namespace nuvemo::plugin {

// One hook to install: the event it runs at and the entry placed in that event's list.
struct HookEntry {
  std::string Event;
  codec::Value Entry;
};

// Under the object "hooks", each HookEntry's event keeps every element except objects whose
// command contains `owner`, then gains a copy of our hook entry at the end.
base::Status mergeFlatHooks(codec::Value& document, std::string_view owner, const std::vector<HookEntry>& wanted);

// Filters the lists under "hooks" and "lifecycleHooks" (an object of event lists or a
// list itself); true when something was dropped.
bool removeNuvemoHooks(codec::Value& document);
// Whether the document holds a hook that removeNuvemoHooks would drop.
bool hasNuvemoHooks(const codec::Value& document);
// The list without objects whose command isManagedNuvemoHookCommand accepts.
codec::Array dropNuvemoHookEntries(const codec::Array& list);
// A word of the command (quotes stripped, any case) names one of our hook packages,
// bare or with an "@version" tag.
bool isManagedNuvemoHookCommand(std::string_view command);

}  // namespace nuvemo::plugin
