#pragma once
// The layout of JSON files written into agent hosts: sorted keys, two-space indent,
// HTML-safe escapes, Go-style floats. Integers are written back exactly as read, even
// beyond 2^53, so a rewrite never corrupts another program's numbers.
#include <string>

#include "codec/value.h"

namespace nuvemo::plugin {

std::string hostJSON(const codec::Value& v);

}  // namespace nuvemo::plugin
