#pragma once
// The contract of one transcript source, and the ordered list of sources.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "importer/counts.h"
#include "importer/model.h"

namespace nuvemo::importer {

// Counting reads skip redaction, truncation and argument encoding: they change no count.
enum class ReadMode { Full, Count };

// Read is called from several threads at once, so scanners keep no mutable state.
class Scanner {
 public:
  virtual ~Scanner() = default;
  virtual PlatformID Platform() const = 0;
  // An error means the file could not be opened or read to the end; no value and no
  // error leaves the item as it is.
  virtual base::Result<std::optional<Conversation>> Read(const Item& item, ReadMode mode) const = 0;
  base::Result<std::optional<Conversation>> Read(const Item& item) const { return Read(item, ReadMode::Full); }
  // The counts a full read would give, without keeping the messages. `parts` is how many
  // threads may share this one file. No value and no error leaves the item as it is.
  // This default reads the session and counts what it got.
  virtual base::Result<std::optional<SessionCounts>> Count(const Item& item, unsigned parts) const;
  // Missing roots are skipped; an error aborts the whole scan.
  virtual base::Result<std::vector<Item>> Scan(const std::vector<std::string>& roots) const = 0;
};

using ScannerPtr = std::shared_ptr<const Scanner>;

class Registry {
 public:
  Registry() = default;
  explicit Registry(std::vector<ScannerPtr> scanners) : scanners_(std::move(scanners)) {}
  ScannerPtr ScannerFor(const PlatformID& platform) const;
  const std::vector<ScannerPtr>& scanners() const { return scanners_; }
  // The platforms scanned when the user names none, in registry order.
  std::vector<PlatformID> DefaultPlatforms() const;

 private:
  std::vector<ScannerPtr> scanners_;
};

Registry DefaultRegistry();

}  // namespace nuvemo::importer
