#pragma once
#include <string>
#include <string_view>

#include "base/error.h"

namespace nuvemo::output {

enum class Format { Auto, Text, JSON, YAML };

std::string formatName(Format f);
// Case and surrounding white space are ignored; "yml" means yaml; empty means auto.
base::Result<Format> ParseFormat(std::string_view s);
// "auto" becomes text on a terminal and json otherwise.
Format ResolveFormat(Format f, bool stdoutIsTerminal);
bool stdoutIsTerminal();

}  // namespace nuvemo::output
