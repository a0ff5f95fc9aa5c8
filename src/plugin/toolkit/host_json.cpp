/*
 * Turns a JSON tree into the text layout used for host files.
 */
#include "plugin/toolkit/host_json.h"

#include "codec/json.h"

namespace nuvemo::plugin {

std::string hostJSON(const codec::Value& v) { return codec::writeJSON(v, codec::JsonStyle{2, true, false}); }

}  // namespace nuvemo::plugin
