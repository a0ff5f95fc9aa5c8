#pragma once
// What the scanner tests share: one session read whole, and a message's text.
#include <gtest/gtest.h>

#include <string>

#include "importer/model.h"
#include "importer/scanner.h"

namespace nuvemo::importer::testutil {

// The text content of a message, "<none>" when it is not a string.
inline std::string text(const AgentMemoryMessage& m) {
  return m.Content && m.Content->isString() ? m.Content->asString() : "<none>";
}

// `scanner`'s reading of `item`; a read error fails the test and gives an empty conversation.
inline Conversation readSession(const Scanner& scanner, const Item& item, ReadMode mode = ReadMode::Full) {
  auto conv = scanner.Read(item, mode);
  EXPECT_TRUE(conv) << (conv ? "" : conv.error().text());
  return conv && *conv ? **conv : Conversation{};
}

}  // namespace nuvemo::importer::testutil
