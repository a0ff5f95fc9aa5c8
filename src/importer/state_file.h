#pragma once
// The import state file: read as a stream of entries and written a piece at a time, so
// neither side holds the file's text or a tree of it beside the entries.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "importer/state.h"
#include "sys/chunked_write.h"
#include "sys/files.h"

namespace nuvemo::importer {

using StateEntries = std::map<std::string, StateEntry>;

// How large a state file may be before it is refused as unreadable.
inline constexpr uint64_t kMaxStateBytes = uint64_t{1} << 30;

// The entries of the state file at `path`. Opening or reading it fails with the error of
// the file system; content that is no state file gives the inner error instead.
base::Result<base::Result<StateEntries>> readStateFile(const std::string& path);
// Receives one entry of a state file; false stops the reading.
using StateEntrySink = std::function<bool(std::string&& key, StateEntry&& entry)>;
// Hands the entries of an open state file to `sink` in file order as they are read. False
// when the file is not laid out as this program writes it (or the sink stopped): what the
// sink was given is then not the file's content, which only the tree decoder can tell.
base::Result<bool> streamStateFile(const sys::RegularFile& file, const std::string& path, const StateEntrySink& sink);
// The entries of a state file's text, with the decoder's own error texts.
base::Result<StateEntries> decodeStateText(std::string_view text);
// Hands out the file's text for `entries` a piece at a time.
sys::ChunkFiller stateFileWriter(const StateEntries& entries);

}  // namespace nuvemo::importer
