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
#include <vector>

#include "base/error.h"
#include "codec/value.h"

namespace nuvemo::codec {

// Parses a whole document; the result is always an object. Errors read
// "toml: line L, column C: <reason>".
base::Result<Value> parseTOML(std::string_view text);

// Refuses a document whose tables, dotted keys or bracketed values nest deeper than
// kMaxNestingDepth, before a parser recurses into it.
base::Status checkTOMLNesting(std::string_view text);

// Renders an object as a TOML document. Fails for a top level that is not an object, a
// null or record inside an array, an unsigned integer beyond 64-bit signed range, and
// strings or keys that are not valid UTF-8: what cannot be read back is not written.
base::Result<std::string> writeTOML(const Value& doc);

// Renders one table in the same layout under its full dotted path: its header, its pairs,
// then its sub-tables.
base::Result<std::string> writeTOMLTable(const Value& table, const std::vector<std::string>& path);

// Edits `text` in place so that it reads back as `target`: each table at an `owned` path
// (with its sub-tables) is replaced where its header stands, appended at the end when
// new, or deleted when `target` lacks it; every other byte is kept. Fails, changing
// nothing, when an owned table is not written under headers of its own (an inline table,
// dotted keys) or the edit would not read back as `target` (tables left empty may vanish).
base::Result<std::string> editTOMLTables(std::string_view text, const Value& target,
                                         const std::vector<std::vector<std::string>>& owned);

}  // namespace nuvemo::codec
