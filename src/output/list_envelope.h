#pragma once
// A success envelope whose data holds one long list, printed an element at a time, so
// the list never exists whole as a tree or as text.
#include <cstddef>
#include <functional>
#include <string_view>

#include "base/error.h"
#include "codec/value.h"
#include "output/writer.h"

namespace nuvemo::output {

// Prints what `w.OK(data, meta)` prints when the member of the record `data` whose JSON
// key is `listKey` holds elements 0 to n-1 of `element`. In text format `data` goes to
// the writer's text renderer as it is.
base::Status writeListEnvelope(const Writer& w, codec::Value data, std::string_view listKey, size_t n,
                               const std::function<codec::Value(size_t)>& element, const Meta& meta = {});

}  // namespace nuvemo::output
