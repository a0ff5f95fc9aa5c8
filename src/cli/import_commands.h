#pragma once
// `import conversations scan` and `import conversations run`.
#include "cli/command.h"

namespace nuvemo::cli {

void addConversationLeaves(Command& conversations);

std::unique_ptr<Command> newConversationsScan();
std::unique_ptr<Command> newConversationsRun();

}  // namespace nuvemo::cli
