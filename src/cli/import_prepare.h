#pragma once
// What `import conversations scan` and `run` share before they differ: the platform
// list, the date checks, the scan roots, the Hermes export, the scan itself and the
// marking of sessions the import state already holds.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/command.h"
#include "frame/deps.h"
#include "importer/hermes_export.h"
#include "importer/model.h"
#include "importer/state.h"

namespace nuvemo::cli {

inline constexpr const char* kPlatformHint =
    "Use one of: claude-code, claude-desktop, codex, hermes, openclaw, markdown, kimicode, tansy, workbuddy";

struct PrepareOptions {
  std::string since, until;
  bool skipCounts = false;
};

struct Prepared {
  std::vector<importer::PlatformID> platforms;
  bool defaultScope = false;
  std::map<importer::PlatformID, std::vector<std::string>> roots;
  importer::ScanReport report;        // its Items are moved into `items`
  std::vector<importer::Item> items;  // annotated and filtered by date
  std::string statePath, stateScope;
  // Removes the Hermes export folder when the command ends.
  std::unique_ptr<importer::HermesCleanup> cleanup = std::make_unique<importer::HermesCleanup>();
};

// Positional names followed by the --platform values.
std::vector<std::string> namedPlatforms(const Invocation& inv);
// platform=path values; others are reported on `err` and ignored.
std::map<importer::PlatformID, std::vector<std::string>> parsePathRoots(const std::vector<std::string>& values,
                                                                        std::ostream& err);
std::map<importer::PlatformID, std::vector<importer::HookInterval>> loadHookMarks(const core::Paths& paths);
// Marks items whose host has no agent token to upload under: the upload would fail.
void annotateMissingTokens(std::vector<importer::Item>& items);

// The error is ready for the writer (a CLIError when it is the user's to fix).
base::Result<Prepared> prepareImport(Invocation& inv, const frame::Deps& deps, const PrepareOptions& opts);

}  // namespace nuvemo::cli
