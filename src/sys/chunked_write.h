#pragma once
// An atomic file write whose bytes are produced a piece at a time, so a large file is
// never held in memory whole.
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace nuvemo::sys {

// Appends the next piece of the file to `chunk` (handed over empty); returns false once
// it has appended the last one.
using ChunkFiller = std::function<bool(std::string& chunk)>;

// writeFileViaTemp with the content written as `fill` produces it: the same temporary
// name, modes, flushes, rename and cleanup.
base::Status writeFileViaTempChunks(const std::string& path, std::string_view tempPrefix, const ChunkFiller& fill,
                                    mode_t mode);

}  // namespace nuvemo::sys
