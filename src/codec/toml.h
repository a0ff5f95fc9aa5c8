#pragma once
// TOML documents as generic trees. Reading uses toml++; writing renders the tree afresh in
// one fixed layout: table headers with full dotted paths, plain pairs before sub-tables in
// byte order of their keys, literal strings where possible, arrays of tables.
//
// Tables become objects, arrays lists, strings, integers, floats and booleans keep their
// kinds. Dates and times have no kind of their own in the tree: they are held as
// NumberText with their TOML text, which the writer puts back unquoted.
#include <string>
#include <string_view>

#include "base/error.h"
#include "codec/value.h"

namespace nuvemo::codec {

// Parses a whole document; the result is always an object. Errors read
// "toml: line L, column C: <reason>".
base::Result<Value> parseTOML(std::string_view text);

// Renders an object as a TOML document. Fails for a top level that is not an object, a
// null or record inside an array, an unsigned integer beyond 64-bit signed range, and
// strings or keys that are not valid UTF-8: what cannot be read back is not written.
base::Result<std::string> writeTOML(const Value& doc);

}  // namespace nuvemo::codec
