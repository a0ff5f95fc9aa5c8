#pragma once
// Stable conversation identifiers and batching of messages by encoded size.
#include <string>
#include <string_view>
#include <vector>

#include "importer/model.h"

namespace nuvemo::importer {

inline constexpr int kMaxAgentBatchBytes = 65536;

std::string ConversationID(std::string_view platform, std::string_view originID, std::string_view path);
std::string sanitizeConvID(std::string_view s);

// Length of one message's JSON encoding, as the uploader's request body writes it.
size_t messageBytes(const AgentMemoryMessage& m);
std::vector<std::vector<AgentMemoryMessage>> batchMessagesByBytes(const std::vector<AgentMemoryMessage>& msgs,
                                                                  int budget);

}  // namespace nuvemo::importer
