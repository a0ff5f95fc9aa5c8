#pragma once
// What the scan view shows of a session (message, tool-call and tool-result counts and
// the start time), gathered while the session is read without keeping its messages, so
// a scan's memory does not grow with the size of a session.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "importer/model.h"

namespace nuvemo::importer {

// A record without a time of its own is dated by its record number (the file time plus
// the number). A count over one part of a file does not yet know how many records come
// before the part, so it dates such records at kUntimed plus the number within the part:
// far below any time a record can carry, and placed on the file's clock when the parts
// are merged in order.
inline constexpr int64_t kUntimed = INT64_MIN / 2;
inline constexpr int64_t kUntimedSpan = int64_t{1} << 48;

struct SessionCounts {
  int64_t messages = 0;
  int64_t toolCalls = 0;
  int64_t toolResults = 0;
  int64_t earliestMs = 0;  // the smallest positive message time; 0 when none
  // Counts over a part of a file: the non-empty records read, and the number within the
  // part of the first counted message dated at kUntimed (0 when none).
  int64_t records = 0;
  int64_t firstUntimed = 0;

  void add(std::string_view role, int64_t ts, size_t calls);
  void add(const AgentMemoryMessage& m) { add(m.Role, m.Timestamp, m.ToolCalls.size()); }
  // Appends the counts of the part that follows this one in the file, whose untimed
  // records are dated from `fileBaseMs`.
  void append(const SessionCounts& next, int64_t fileBaseMs);
  // Message and tool counts and, when known, StartedAt into the item.
  void applyTo(Item& item) const;
};

SessionCounts countMessages(const std::vector<AgentMemoryMessage>& messages);

// Where a converter puts what it reads: the whole conversation, or only its counts (the
// messages and warnings are then dropped as soon as they are made).
class MessageSink {
 public:
  explicit MessageSink(Conversation& conv) : conv_(&conv) {}
  explicit MessageSink(SessionCounts& counts) : counts_(&counts) {}
  bool keeps() const { return conv_ != nullptr; }
  void add(AgentMemoryMessage&& m) {
    if (conv_ != nullptr) {
      conv_->Messages.push_back(std::move(m));
    } else {
      counts_->add(m);
    }
  }
  // A message seen only for its counts: without its texts when a conversation is kept.
  void count(std::string_view role, int64_t ts, size_t calls) {
    if (conv_ == nullptr) {
      counts_->add(role, ts, calls);
      return;
    }
    AgentMemoryMessage m;
    m.Role = std::string(role);
    m.Timestamp = ts;
    m.ToolCalls.resize(calls);
    conv_->Messages.push_back(std::move(m));
  }
  void warn(std::string text) {
    if (conv_ != nullptr) conv_->Warnings.push_back(std::move(text));
  }

 private:
  Conversation* conv_ = nullptr;
  SessionCounts* counts_ = nullptr;
};

}  // namespace nuvemo::importer
