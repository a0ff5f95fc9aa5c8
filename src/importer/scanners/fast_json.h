#pragma once
// The vectorised JSON parser as the JSON Lines readers use it: one parser per thread, and
// its values as kinds, trees and times. Included only by the readers' .cpp files, so the
// parser's header stays out of every other translation unit.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>

#include "codec/value.h"
#include "importer/scanners/scan_json.h"

namespace nuvemo::importer::fastjson {

namespace dom = simdjson::dom;

// Lines above this size give their parser memory back.
inline constexpr size_t kKeepParserBytes = 8 << 20;

// The calling thread's parser; what it parsed stays valid until it parses again.
dom::parser& threadParser();

scanjson::Kind kindOf(const dom::element& e);
codec::Value toValue(const dom::element& e);
// Unix milliseconds of a time given as seconds, milliseconds or RFC 3339 text.
int64_t timestamp(const dom::element& e, int64_t fallback);

}  // namespace nuvemo::importer::fastjson
