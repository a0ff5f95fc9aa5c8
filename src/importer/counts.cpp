#include "importer/counts.h"

#include <algorithm>

#include "importer/text.h"

namespace nuvemo::importer {

namespace {

bool untimed(int64_t ts) { return ts >= kUntimed && ts < kUntimed + kUntimedSpan; }

void takeEarliest(int64_t& earliest, int64_t ts) {
  if (ts > 0 && (earliest == 0 || ts < earliest)) earliest = ts;
}

}  // namespace

void SessionCounts::add(std::string_view role, int64_t ts, size_t calls) {
  ++messages;
  toolCalls += static_cast<int64_t>(calls);
  if (role == "tool") ++toolResults;
  if (untimed(ts)) {
    int64_t n = ts - kUntimed;
    if (firstUntimed == 0 || n < firstUntimed) firstUntimed = n;
  } else {
    takeEarliest(earliestMs, ts);
  }
}

void SessionCounts::append(const SessionCounts& next, int64_t fileBaseMs) {
  messages += next.messages;
  toolCalls += next.toolCalls;
  toolResults += next.toolResults;
  takeEarliest(earliestMs, next.earliestMs);
  // Untimed records are dated in file order, so the first one of each part is its
  // earliest; callers merge parts only for files whose clock starts after 1970.
  if (next.firstUntimed > 0) takeEarliest(earliestMs, fileBaseMs + records + next.firstUntimed);
  records += next.records;
}

void SessionCounts::applyTo(Item& item) const {
  item.MessageCount = messages;
  item.ToolCallCount = toolCalls;
  item.ToolResultCount = toolResults;
  if (earliestMs > 0) item.StartedAt = formatRFC3339(earliestMs / 1000);
}

SessionCounts countMessages(const std::vector<AgentMemoryMessage>& messages) {
  SessionCounts c;
  for (const auto& m : messages) c.add(m);
  return c;
}

}  // namespace nuvemo::importer
