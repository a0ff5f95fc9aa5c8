#pragma once
// Reading an answer typed at a terminal without outliving an interrupt.
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace nuvemo::sys {

bool isTerminal(int fd);

// One line from `fd` without its line feed; nullopt at end of input with nothing read.
// Returns the context's error as soon as `ctx` is done, so a Ctrl-C at a prompt ends it
// at once instead of waiting for a line. Reads byte by byte, never past the line.
base::Result<std::optional<std::string>> readLine(int fd, const base::Context& ctx);

}  // namespace nuvemo::sys
