#pragma once
// The agent-memory request body written straight from the messages: each message is
// encoded once, batched by its encoded size and copied into the body, with no value tree
// on the upload path. Byte for byte what the generic JSON writer gives for the same record.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "importer/model.h"

namespace nuvemo::importer {

// One message as compact JSON with Go's escapes.
std::string encodeMessage(const AgentMemoryMessage& m);

// Encoded messages in order, cut into batches whose encodings add up to at most `budget`
// bytes (a message larger than that goes alone); `budget` <= 0 gives one batch.
std::vector<std::vector<std::string>> encodeBatches(const std::vector<AgentMemoryMessage>& msgs, int budget);

struct BatchFlags {
  bool flush = false;
  bool sync = false;
  bool offline = false;
  int64_t offlineBatchIndex = 0;
};

// {"conversationId":…,"messages":[…],"flush":…} with sync, offline and the batch index
// only when set.
std::string requestBody(std::string_view conversationID, const std::vector<std::string>& encoded,
                        const BatchFlags& flags);

}  // namespace nuvemo::importer
