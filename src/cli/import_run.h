#pragma once
// The rules of `import conversations run` that decide what is uploaded and how long
// each upload may take.
#include <chrono>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "cli/command.h"
#include "importer/model.h"

namespace nuvemo::cli {

inline constexpr std::chrono::minutes kSyncImportSessionTimeoutFloor{5};

struct RunGuardInput {
  bool IsTTY = false;
  bool NoPrompt = false;
  std::vector<std::string> Platforms;
  bool DryRun = false;
};
// An invalid_args error when an unattended run could upload without consent.
base::Status runConversationsGuard(const RunGuardInput& in);

struct ExcludeResult {
  std::vector<importer::Item> kept;
  std::vector<std::string> excluded, unmatched, ambiguous;
};
// Takes the items by value: a caller that moves its list in has it filtered in place.
ExcludeResult applyExcludePaths(std::vector<importer::Item> items, const std::vector<std::string>& dropped,
                                const std::vector<std::string>& excludes);

enum class SubmittedPlan { Skip = 0, Reimport = 1, Ask = 2 };
SubmittedPlan planForSubmitted(int submitted, bool force, bool isTTY, bool noPrompt);

// One line of input: yes only for "y" or "yes", trimmed and in any case.
bool readYes(std::istream& in);

// The global --timeout raised to the five-minute floor; zero means no deadline.
base::Duration effectiveSessionTimeout(base::Duration global);

struct UploadTally;
// The one line a text-mode run ends with on standard error.
std::string summaryLine(const UploadTally& t, size_t previouslyImported, uint64_t bytesSent,
                        std::chrono::steady_clock::duration took);

base::Status runConversations(Invocation& inv);

}  // namespace nuvemo::cli
